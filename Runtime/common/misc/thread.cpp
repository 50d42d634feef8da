/*
 * The portable half of the thread layer: thread records (RTTHREADINT) and
 * their reference counts, the registry of live threads, thread states as the
 * locks mark them, and the portable parts of creating, adopting and waiting
 * for threads.
 *
 * The registry is an AVL tree keyed by native thread id under one read/write
 * semaphore; it is read under the read lock and changed under the write
 * lock.  A record's reference count, state, flags and key change atomically;
 * the state may be read without the lock.  A created thread's record has a
 * reference for its creator (dropped once the thread runs), one for the
 * thread itself (dropped when its function has returned) and, when it is
 * waitable, one for the thread that waits for it (dropped by a successful
 * RTThreadWait).  An adopted thread's record lives on its own reference
 * until the thread detaches.  The native half (r3/win/thread-win.cpp) keeps
 * the thread-local self slot and starts the native threads.
 */
#include "internal/thread.h"

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/strbase.h>
#include <nelk/strformat.h>

#include "internal/thread-hooks.h"

#include <string.h>


/*
 * Layer globals.
 */

/** The registry lock; NIL until the layer is initialised. */
static RTSEMRW              g_ThreadRWSem = NIL_RTSEMRW;
/** The registry: records of live threads keyed by native id. */
static AVLUINTPTRTREE       g_ThreadTree = NULL;
/** Set once initialisation has completed. */
static bool volatile        g_frtThreadInitialized = false;
/** Initialisation in progress (1) or done (2); 0 before or after a failed attempt. */
static uint32_t volatile    g_uThreadInitState = 0;
/** Adopted threads without a name so far, for their generated names. */
static uint32_t volatile    g_cThreadAdopts = 0;
DECLHIDDEN(uint32_t volatile) g_enmProcessPriority = 1;


/*
 * Small atomic helpers over the record's fields.
 */

template<typename T> static inline T rtThreadLoad(T const volatile &rField)
{
    return __atomic_load_n(&rField, __ATOMIC_ACQUIRE);
}

template<typename T> static inline void rtThreadStore(T volatile &rField, T Value)
{
    __atomic_store_n(&rField, Value, __ATOMIC_RELEASE);
}

static inline void rtThreadSetState(PRTTHREADINT pThread, RTTHREADSTATE enmState)
{
    (void)__atomic_exchange_n(&pThread->enmState, enmState, __ATOMIC_ACQ_REL);
}

static inline bool rtThreadIsAliveState(RTTHREADSTATE enmState)
{
    return enmState == RTTHREADSTATE_RUNNING || RTTHREAD_IS_SLEEPING(enmState);
}


/*
 * Registry lock.
 */

/** The registry lock, initialising the layer first when start-up has not run. */
static RTSEMRW rtThreadRegistryLock(void)
{
    if (rtThreadLoad(g_ThreadRWSem) == NIL_RTSEMRW)
        rtThreadLayerInit();
    return rtThreadLoad(g_ThreadRWSem);
}

static int rtThreadLockRW(void)
{
    int rc = RTSemRWRequestWrite(rtThreadRegistryLock(), RT_INDEFINITE_WAIT);
    if (RT_FAILURE(rc))
        rtAssertHookFailed("RT_SUCCESS(rc)", RT_SRC_POS, "%Rra\n", rc);
    return rc;
}

static void rtThreadUnLockRW(void)
{
    int rc = RTSemRWReleaseWrite(rtThreadLoad(g_ThreadRWSem));
    if (RT_FAILURE(rc))
        rtAssertHookFailed("RT_SUCCESS(rc)", RT_SRC_POS, "%Rra\n", rc);
}

static int rtThreadLockRD(void)
{
    int rc = RTSemRWRequestRead(rtThreadRegistryLock(), RT_INDEFINITE_WAIT);
    if (RT_FAILURE(rc))
        rtAssertHookFailed("RT_SUCCESS(rc)", RT_SRC_POS, "%Rra\n", rc);
    return rc;
}

static void rtThreadUnLockRD(void)
{
    int rc = RTSemRWReleaseRead(rtThreadLoad(g_ThreadRWSem));
    if (RT_FAILURE(rc))
        rtAssertHookFailed("RT_SUCCESS(rc)", RT_SRC_POS, "%Rra\n", rc);
}


/*
 * Records.
 */

/** Makes a record (two references, three when waitable); null when out of memory. */
static PRTTHREADINT rtThreadRecordAlloc(RTTHREADTYPE enmType, uint32_t fFlags, uint32_t fIntFlags, const char *pszName)
{
    PRTTHREADINT pThread = (PRTTHREADINT)RTMemAllocZ(sizeof(*pThread));
    if (!pThread)
        return NULL;
    pThread->Core.Key = 0;
    pThread->u32Magic = RTTHREADINT_MAGIC;
    size_t const cchName = RTStrNLen(pszName, sizeof(pThread->szName) - 1);
    memcpy(pThread->szName, pszName, cchName);
    pThread->szName[cchName] = '\0';
    pThread->rc = VERR_PROCESS_RUNNING;
    pThread->enmType = enmType;
    pThread->fFlags = fFlags;
    pThread->fIntFlags = fIntFlags;
    pThread->cRefs = 2 + ((fFlags & RTTHREADFLAGS_WAITABLE) ? 1 : 0);
    pThread->enmState = RTTHREADSTATE_INITIALIZING;
    pThread->fReallySleeping = false;
    pThread->hThread = -1;
    rtLockValidatorInitThread(&pThread->LockValidator);

    int rc = RTSemEventMultiCreate(&pThread->EventUser);
    if (RT_SUCCESS(rc))
    {
        rc = RTSemEventMultiCreate(&pThread->EventTerminated);
        if (RT_SUCCESS(rc))
            return pThread;
        RTSemEventMultiDestroy(pThread->EventUser);
    }
    RTMemFree(pThread);
    return NULL;
}

static void rtThreadRegistryRemove(PRTTHREADINT pThread);

/** Destroys a record whose last reference is gone. */
static void rtThreadRecordDestroy(PRTTHREADINT pThread)
{
    if (rtThreadLoad(pThread->fIntFlags) & RTTHREADINT_FLAGS_IN_TREE)
    {
        __atomic_add_fetch(&pThread->cRefs, 1, __ATOMIC_ACQ_REL);
        rtThreadRegistryRemove(pThread);
        __atomic_sub_fetch(&pThread->cRefs, 1, __ATOMIC_ACQ_REL);
    }

    rtLockValidatorTeardownEnter();
    rtLockValidatorDeleteThread(&pThread->LockValidator);
    rtThreadStore(pThread->u32Magic, RTTHREADINT_MAGIC_DEAD);
    pThread->Core.Key = 0;
    RTSEMEVENTMULTI const hEventUser = pThread->EventUser;
    RTSEMEVENTMULTI const hEventTerminated = pThread->EventTerminated;
    pThread->EventUser = NIL_RTSEMEVENTMULTI;
    pThread->EventTerminated = NIL_RTSEMEVENTMULTI;
    pThread->enmType = RTTHREADTYPE_INVALID;
    rtLockValidatorTeardownLeave();

    RTSemEventMultiDestroy(hEventUser);
    RTSemEventMultiDestroy(hEventTerminated);
    rtThreadNativeClose(pThread);
    RTMemFree(pThread);
}

DECLHIDDEN(uint32_t) rtThreadRecordRelease(PRTTHREADINT pThread) RT_NOEXCEPT
{
    uint32_t cRefs = rtThreadLoad(pThread->cRefs);
    do
    {
        if (cRefs == 0)
            return 0;
    } while (!__atomic_compare_exchange_n(&pThread->cRefs, &cRefs, cRefs - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    if (cRefs == 1)
        rtThreadRecordDestroy(pThread);
    return cRefs - 1;
}

DECLHIDDEN(PRTTHREADINT) rtThreadRetainValid(RTTHREAD hThread) RT_NOEXCEPT
{
    PRTTHREADINT pThread = hThread;
    if (!RT_VALID_PTR(pThread) || rtThreadLoad(pThread->u32Magic) != RTTHREADINT_MAGIC)
        return NULL;
    uint32_t cRefs = rtThreadLoad(pThread->cRefs);
    do
    {
        if (cRefs == 0)
            return NULL;
    } while (!__atomic_compare_exchange_n(&pThread->cRefs, &cRefs, cRefs + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    return pThread;
}


/*
 * Registry.
 */

/** Registers a record under a native id (nothing when it has terminated or is there already). */
static void rtThreadInsert(PRTTHREADINT pThread, RTNATIVETHREAD hNativeThread)
{
    if (RT_FAILURE(rtThreadLockRW()))
        return;
    if (rtThreadLoad(pThread->enmState) != RTTHREADSTATE_TERMINATED)
    {
        PRTTHREADINT pOld = (PRTTHREADINT)RTAvlGCPtrGet(&g_ThreadTree, hNativeThread);
        if (pOld != pThread)
        {
            if (pOld)
            {
                /* A stale record: its thread ended without leaving, and the id came back. */
                RTAvlGCPtrRemove(&g_ThreadTree, pOld->Core.Key);
                uint32_t const fOldFlags = __atomic_fetch_and(&pOld->fIntFlags, ~RTTHREADINT_FLAGS_IN_TREE,
                                                              __ATOMIC_ACQ_REL);
                if (fOldFlags & RTTHREADINT_FLAGS_ALIEN)
                    rtThreadRecordRelease(pOld);
            }
            pThread->Core.Key = hNativeThread;
            bool const fInserted = RTAvlGCPtrInsert(&g_ThreadTree, &pThread->Core);
            if (fInserted)
                __atomic_fetch_or(&pThread->fIntFlags, RTTHREADINT_FLAGS_IN_TREE, __ATOMIC_ACQ_REL);
            else
                rtAssertHookFailed("fInserted", RT_SRC_POS, "%p\n", pThread);
        }
    }
    rtThreadUnLockRW();
}

static void rtThreadRegistryRemove(PRTTHREADINT pThread)
{
    if (RT_FAILURE(rtThreadLockRW()))
        return;
    uint32_t const fOldFlags = __atomic_fetch_and(&pThread->fIntFlags, ~RTTHREADINT_FLAGS_IN_TREE, __ATOMIC_ACQ_REL);
    if (fOldFlags & RTTHREADINT_FLAGS_IN_TREE)
        RTAvlGCPtrRemove(&g_ThreadTree, pThread->Core.Key);
    rtThreadUnLockRW();
}

/** Ends a record's thread: exit status, TERMINATED, the flag, the event, out of the registry. */
static void rtThreadTerminate(PRTTHREADINT pThread, int rc)
{
    rtThreadStore(pThread->rc, (int32_t)rc);
    rtThreadSetState(pThread, RTTHREADSTATE_TERMINATED);
    __atomic_fetch_or(&pThread->fIntFlags, RTTHREADINT_FLAGS_TERMINATED, __ATOMIC_ACQ_REL);
    RTSemEventMultiSignal(pThread->EventTerminated);
    rtThreadRegistryRemove(pThread);
}

DECLHIDDEN(void) rtThreadMarkTerminated(PRTTHREADINT pThread, int rc) RT_NOEXCEPT
{
    rtThreadTerminate(pThread, rc);
    rtThreadRecordRelease(pThread);
}


/*
 * Initialisation and adoption.
 */

/** Gives the calling thread a new record and registers it; the record lives on the thread's reference. */
static int rtThreadAdoptSelf(RTTHREADTYPE enmType, uint32_t fFlags, uint32_t fIntFlags, const char *pszName,
                             PRTTHREADINT *ppThread)
{
    PRTTHREADINT pThread = rtThreadRecordAlloc(enmType, fFlags, fIntFlags, pszName);
    if (!pThread)
        return VERR_NO_MEMORY;
    int rc = rtThreadNativeAttachSelf(pThread);
    if (RT_FAILURE(rc))
    {
        rtThreadStore(pThread->cRefs, UINT32_C(1));
        rtThreadRecordRelease(pThread);
        return rc;
    }
    rtThreadInsert(pThread, RTThreadNativeSelf());
    rtThreadSetState(pThread, RTTHREADSTATE_RUNNING);
    rtThreadRecordRelease(pThread);
    if (ppThread)
        *ppThread = pThread;
    return VINF_SUCCESS;
}

DECLHIDDEN(int) rtThreadLayerInit(void) RT_NOEXCEPT
{
    /* One initialiser at a time; the others wait for it and then find the lock. */
    for (;;)
    {
        if (rtThreadLoad(g_ThreadRWSem) != NIL_RTSEMRW)
            return VINF_ALREADY_INITIALIZED;
        uint32_t uState = 0;
        if (__atomic_compare_exchange_n(&g_uThreadInitState, &uState, UINT32_C(1), false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            break;
        if (uState == 2)
            return VINF_ALREADY_INITIALIZED;
        rtThreadHookYield();
    }
    if (rtThreadLoad(g_ThreadRWSem) != NIL_RTSEMRW)
    {
        rtThreadStore(g_uThreadInitState, UINT32_C(2));
        return VINF_ALREADY_INITIALIZED;
    }

    RTSEMRW hRWSem = NIL_RTSEMRW;
    int rc = RTSemRWCreateEx(&hRWSem, RTSEMRW_FLAGS_NO_LOCK_VAL, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUB_CLASS_NONE, NULL);
    if (RT_FAILURE(rc))
    {
        rtThreadStore(g_uThreadInitState, UINT32_C(0));
        return rc;
    }
    rtThreadStore(g_ThreadRWSem, hRWSem);

    rc = rtThreadNativeSetup();
    if (RT_SUCCESS(rc))
        rc = rtThreadAdoptSelf(RTTHREADTYPE_DEFAULT, 0, RTTHREADINT_FLAGS_ALIEN | RTTHREADINT_FLAGS_MAIN, "main", NULL);
    if (RT_SUCCESS(rc))
    {
        rtThreadStore(g_frtThreadInitialized, true);
        rtThreadStore(g_uThreadInitState, UINT32_C(2));
        return VINF_SUCCESS;
    }

    RTSemRWDestroy(hRWSem);
    rtThreadStore(g_ThreadRWSem, NIL_RTSEMRW);
    rtThreadStore(g_uThreadInitState, UINT32_C(0));
    return rc;
}

DECLHIDDEN(void) rtThreadNativeLeaveUnobtrusive(void) RT_NOEXCEPT
{
}

RTDECL(int) RTThreadAdopt(RTTHREADTYPE enmType, uint32_t fFlags, const char *pszName, PRTTHREAD pThread) RT_NOEXCEPT
{
    if (fFlags & RTTHREADFLAGS_WAITABLE)
        return VERR_INVALID_PARAMETER;
    if ((pszName && !RT_VALID_PTR(pszName)) || (pThread && !RT_VALID_PTR(pThread)))
        return VERR_INVALID_POINTER;

    /* Adoption registers, so it initialises the layer when start-up has not (adopting the caller as main). */
    rtThreadRegistryLock();

    int rc = VINF_SUCCESS;
    PRTTHREADINT pSelf = RTThreadSelf();
    if (!pSelf)
    {
        char szGenerated[RTTHREAD_NAME_LEN];
        if (!pszName || !*pszName)
        {
            uint32_t const iAdopt = __atomic_add_fetch(&g_cThreadAdopts, 1, __ATOMIC_ACQ_REL);
            /* The running count in upper-case hexadecimal without leading zeros: ALIEN-1, ..., ALIEN-A. */
            RTStrPrintf(szGenerated, sizeof(szGenerated), "ALIEN-%X", iAdopt);
            pszName = szGenerated;
        }
        rc = rtThreadAdoptSelf(enmType, fFlags & ~RTTHREADFLAGS_WAITABLE, RTTHREADINT_FLAGS_ALIEN, pszName, &pSelf);
        if (RT_FAILURE(rc))
            pSelf = NIL_RTTHREAD;
    }
    if (pThread)
        *pThread = pSelf;
    return rc;
}

RTDECL(RTTHREAD) RTThreadSelfAutoAdopt(void) RT_NOEXCEPT
{
    RTTHREAD hSelf = RTThreadSelf();
    if (hSelf != NIL_RTTHREAD)
        return hSelf;
    RTThreadAdopt(RTTHREADTYPE_DEFAULT, 0, NULL, &hSelf);
    return hSelf;
}


/*
 * Creation and the thread body.
 */

DECLHIDDEN(int) rtThreadRunEntry(PRTTHREADINT pThread, RTNATIVETHREAD hNativeSelf) RT_NOEXCEPT
{
    rtThreadInsert(pThread, hNativeSelf);
    /* Apply the type's priority under the registry lock, as RTThreadSetType
       does, so that a type change made meanwhile by another thread is never
       overridden by the older type read here. */
    if (RT_SUCCESS(rtThreadLockRW()))
    {
        rtThreadNativeApplyPriority(pThread, rtThreadLoad(pThread->enmType));
        rtThreadUnLockRW();
    }
    else
        rtThreadNativeApplyPriority(pThread, rtThreadLoad(pThread->enmType));
    rtThreadSetState(pThread, RTTHREADSTATE_RUNNING);

    int rc = pThread->pfnThread(pThread, pThread->pvUser);

    rtThreadTerminate(pThread, rc);
    rtThreadRecordRelease(pThread);
    return rc;
}

RTDECL(int) RTThreadCreate(PRTTHREAD pThread, PFNRTTHREAD pfnThread, void *pvUser, size_t cbStack,
                           RTTHREADTYPE enmType, uint32_t fFlags, const char *pszName) RT_NOEXCEPT
{
    if (   (pThread && !RT_VALID_PTR(pThread))
        || !RT_VALID_PTR(pfnThread)
        || !RT_VALID_PTR(pszName)
        || !*pszName
        || RTStrNLen(pszName, RTTHREAD_NAME_LEN) >= RTTHREAD_NAME_LEN
        || (fFlags & ~RTTHREADFLAGS_MASK)
        || enmType <= RTTHREADTYPE_INVALID
        || enmType >= RTTHREADTYPE_END)
        return VERR_INVALID_PARAMETER;

    int rc;
    PRTTHREADINT pThreadInt = rtThreadRecordAlloc(enmType, fFlags, 0, pszName);
    if (pThreadInt)
    {
        pThreadInt->pfnThread = pfnThread;
        pThreadInt->pvUser = pvUser;
        pThreadInt->cbStack = cbStack;
        RTNATIVETHREAD hNativeThread = NIL_RTNATIVETHREAD;
        rc = rtThreadNativeStart(pThreadInt, &hNativeThread);
        if (RT_SUCCESS(rc))
        {
            rtThreadInsert(pThreadInt, hNativeThread);
            rtThreadRecordRelease(pThreadInt);
            if (pThread)
                *pThread = pThreadInt;
            return VINF_SUCCESS;
        }
        rtThreadStore(pThreadInt->cRefs, UINT32_C(1));
        rtThreadRecordRelease(pThreadInt);
    }
    else
        rc = VERR_NO_TMP_MEMORY;
    rtAssertHookFailed("RT_SUCCESS_NP(rc)", RT_SRC_POS, "%Rra\n", rc);
    return rc;
}

RTDECL(int) RTThreadCreateV(PRTTHREAD pThread, PFNRTTHREAD pfnThread, void *pvUser, size_t cbStack,
                            RTTHREADTYPE enmType, uint32_t fFlags, const char *pszNameFmt, va_list va) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszNameFmt))
        return VERR_INVALID_PARAMETER;
    char szName[32];
    RTStrPrintfV(szName, sizeof(szName), pszNameFmt, va);
    return RTThreadCreate(pThread, pfnThread, pvUser, cbStack, enmType, fFlags, szName);
}

RTDECL(int) RTThreadCreateF(PRTTHREAD pThread, PFNRTTHREAD pfnThread, void *pvUser, size_t cbStack,
                            RTTHREADTYPE enmType, uint32_t fFlags, const char *pszNameFmt, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszNameFmt);
    int rc = RTThreadCreateV(pThread, pfnThread, pvUser, cbStack, enmType, fFlags, pszNameFmt, va);
    va_end(va);
    return rc;
}


/*
 * Queries and names.
 */

RTDECL(RTTHREAD) RTThreadFromNative(RTNATIVETHREAD hNativeThread) RT_NOEXCEPT
{
    if (RT_FAILURE(rtThreadLockRD()))
        return NIL_RTTHREAD;
    PRTTHREADINT pThread = (PRTTHREADINT)RTAvlGCPtrGet(&g_ThreadTree, hNativeThread);
    rtThreadUnLockRD();
    return pThread;
}

RTDECL(RTNATIVETHREAD) RTThreadGetNative(RTTHREAD hThread) RT_NOEXCEPT
{
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    if (!pThread)
        return NIL_RTNATIVETHREAD;
    RTNATIVETHREAD const hNative = (RTNATIVETHREAD)pThread->Core.Key;
    rtThreadRecordRelease(pThread);
    return hNative;
}

RTDECL(const char *) RTThreadSelfName(void) RT_NOEXCEPT
{
    PRTTHREADINT pThread = RTThreadSelf();
    return pThread ? pThread->szName : NULL;
}

RTDECL(const char *) RTThreadGetName(RTTHREAD hThread) RT_NOEXCEPT
{
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    if (!pThread)
        return NULL;
    const char *pszName = pThread->szName;
    rtThreadRecordRelease(pThread);
    return pszName;
}

RTDECL(int) RTThreadSetName(RTTHREAD hThread, const char *pszName) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszName))
        return VERR_INVALID_PARAMETER;
    size_t const cchName = RTStrNLen(pszName, RTTHREAD_NAME_LEN);
    if (cchName >= RTTHREAD_NAME_LEN)
        return VERR_INVALID_PARAMETER;
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    if (!pThread)
        return VERR_INVALID_HANDLE;
    pThread->szName[cchName] = '\0';
    memcpy(pThread->szName, pszName, cchName);
    rtThreadRecordRelease(pThread);
    return VINF_SUCCESS;
}

RTDECL(bool) RTThreadIsMain(RTTHREAD hThread) RT_NOEXCEPT
{
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    if (!pThread)
        return false;
    bool const fMain = (rtThreadLoad(pThread->fIntFlags) & RTTHREADINT_FLAGS_MAIN) != 0;
    rtThreadRecordRelease(pThread);
    return fMain;
}

RTDECL(bool) RTThreadIsSelfKnown(void) RT_NOEXCEPT
{
    return rtThreadLoad(g_frtThreadInitialized) && RTThreadSelf() != NIL_RTTHREAD;
}

RTDECL(bool) RTThreadIsSelfAlive(void) RT_NOEXCEPT
{
    if (!rtThreadLoad(g_frtThreadInitialized))
        return false;
    PRTTHREADINT pThread = RTThreadSelf();
    return pThread && rtThreadIsAliveState(rtThreadLoad(pThread->enmState));
}

RTDECL(bool) RTThreadIsInitialized(void) RT_NOEXCEPT
{
    return rtThreadLoad(g_frtThreadInitialized);
}

RTDECL(RTTHREADTYPE) RTThreadGetType(RTTHREAD hThread) RT_NOEXCEPT
{
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    if (!pThread)
        return RTTHREADTYPE_INVALID;
    RTTHREADTYPE const enmType = rtThreadLoad(pThread->enmType);
    rtThreadRecordRelease(pThread);
    return enmType;
}

RTDECL(int) RTThreadSetType(RTTHREAD hThread, RTTHREADTYPE enmType) RT_NOEXCEPT
{
    if (enmType <= RTTHREADTYPE_INVALID || enmType >= RTTHREADTYPE_END)
        return VERR_INVALID_PARAMETER;
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    if (!pThread)
        return VERR_INVALID_HANDLE;
    int rc = VERR_THREAD_IS_DEAD;
    if (!(rtThreadLoad(pThread->fIntFlags) & RTTHREADINT_FLAGS_TERMINATED))
    {
        rc = rtThreadLockRW();
        if (RT_SUCCESS(rc))
        {
            rc = rtThreadNativeApplyPriority(pThread, enmType);
            if (RT_SUCCESS(rc))
                rtThreadStore(pThread->enmType, enmType);
            rtThreadUnLockRW();
        }
    }
    rtThreadRecordRelease(pThread);
    return rc;
}

RTDECL(RTTHREADSTATE) RTThreadGetState(RTTHREAD hThread) RT_NOEXCEPT
{
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    if (!pThread)
        return RTTHREADSTATE_INVALID;
    RTTHREADSTATE const enmState = rtThreadLoad(pThread->enmState);
    rtThreadRecordRelease(pThread);
    return enmState;
}

RTDECL(RTTHREADSTATE) RTThreadGetReallySleeping(RTTHREAD hThread) RT_NOEXCEPT
{
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    if (!pThread)
        return RTTHREADSTATE_INVALID;
    RTTHREADSTATE const enmState = rtThreadLoad(pThread->enmState);
    bool const fReallySleeping = rtThreadLoad(pThread->fReallySleeping);
    rtThreadRecordRelease(pThread);
    return fReallySleeping ? enmState : RTTHREADSTATE_RUNNING;
}

RTDECL(RTTHREADSTATE) RTThreadGetNativeState(RTTHREAD hThread) RT_NOEXCEPT
{
    /* The native state is not queried here: 1 for a live handle, 0 for a bad one. */
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    if (!pThread)
        return RTTHREADSTATE_INVALID;
    rtThreadRecordRelease(pThread);
    return (RTTHREADSTATE)1;
}

RTDECL(const char *) RTThreadStateName(RTTHREADSTATE enmState) RT_NOEXCEPT
{
    /* Callers may pass any number here: read it as a plain integer, not as the enumeration. */
    int32_t iState;
    static_assert(sizeof(iState) == sizeof(enmState), "the state is passed as a 32-bit number");
    memcpy(&iState, &enmState, sizeof(iState));
    switch (iState)
    {
        case RTTHREADSTATE_INVALID:         return "INVALID";
        case RTTHREADSTATE_INITIALIZING:    return "INITIALIZING";
        case RTTHREADSTATE_TERMINATED:      return "TERMINATED";
        case RTTHREADSTATE_RUNNING:         return "RUNNING";
        case RTTHREADSTATE_CRITSECT:        return "CRITSECT";
        case RTTHREADSTATE_EVENT:           return "EVENT";
        case RTTHREADSTATE_EVENT_MULTI:     return "EVENT_MULTI";
        case RTTHREADSTATE_FAST_MUTEX:      return "FAST_MUTEX";
        case RTTHREADSTATE_MUTEX:           return "MUTEX";
        case RTTHREADSTATE_RW_READ:         return "RW_READ";
        case RTTHREADSTATE_RW_WRITE:        return "RW_WRITE";
        case RTTHREADSTATE_SLEEP:           return "SLEEP";
        case RTTHREADSTATE_SPIN_MUTEX:      return "SPIN_MUTEX";
        default:                            return "UnknownThreadState";
    }
}


/*
 * User events and waiting.
 */

RTDECL(int) RTThreadUserSignal(RTTHREAD hThread) RT_NOEXCEPT
{
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    if (!pThread)
        return VERR_INVALID_HANDLE;
    int rc = RTSemEventMultiSignal(pThread->EventUser);
    rtThreadRecordRelease(pThread);
    return rc;
}

RTDECL(int) RTThreadUserReset(RTTHREAD hThread) RT_NOEXCEPT
{
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    if (!pThread)
        return VERR_INVALID_HANDLE;
    int rc = RTSemEventMultiReset(pThread->EventUser);
    rtThreadRecordRelease(pThread);
    return rc;
}

RTDECL(int) RTThreadUserWait(RTTHREAD hThread, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    if (!pThread)
        return VERR_INVALID_HANDLE;
    int rc = RTSemEventMultiWait(pThread->EventUser, cMillies);
    rtThreadRecordRelease(pThread);
    return rc;
}

RTDECL(int) RTThreadUserWaitNoResume(RTTHREAD hThread, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    if (!pThread)
        return VERR_INVALID_HANDLE;
    int rc = RTSemEventMultiWaitNoResume(pThread->EventUser, cMillies);
    rtThreadRecordRelease(pThread);
    return rc;
}

/** Waits for a waitable thread's end; a successful wait drops the waiter's reference. */
static int rtThreadWait(RTTHREAD hThread, RTMSINTERVAL cMillies, int *prc, bool fAutoResume)
{
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    if (!pThread)
        return VERR_INVALID_HANDLE;
    int rc = VERR_THREAD_NOT_WAITABLE;
    if (rtThreadLoad(pThread->fFlags) & RTTHREADFLAGS_WAITABLE)
    {
        rc = fAutoResume
           ? RTSemEventMultiWait(pThread->EventTerminated, cMillies)
           : RTSemEventMultiWaitNoResume(pThread->EventTerminated, cMillies);
        if (RT_SUCCESS(rc))
        {
            if (prc)
                *prc = rtThreadLoad(pThread->rc);
            uint32_t const fOldFlags = __atomic_fetch_and(&pThread->fFlags, ~RTTHREADFLAGS_WAITABLE, __ATOMIC_ACQ_REL);
            if (fOldFlags & RTTHREADFLAGS_WAITABLE)
                rtThreadRecordRelease(pThread);
        }
    }
    rtThreadRecordRelease(pThread);
    return rc;
}

DECLHIDDEN(void) rtThreadDropWaitable(RTTHREAD hThread) RT_NOEXCEPT
{
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    if (!pThread)
        return;
    uint32_t const fOldFlags = __atomic_fetch_and(&pThread->fFlags, ~RTTHREADFLAGS_WAITABLE, __ATOMIC_ACQ_REL);
    if (fOldFlags & RTTHREADFLAGS_WAITABLE)
        rtThreadRecordRelease(pThread);
    rtThreadRecordRelease(pThread);
}

RTDECL(int) RTThreadWait(RTTHREAD hThread, RTMSINTERVAL cMillies, int *prc) RT_NOEXCEPT
{
    return rtThreadWait(hThread, cMillies, prc, true);
}

RTDECL(int) RTThreadWaitNoResume(RTTHREAD hThread, RTMSINTERVAL cMillies, int *prc) RT_NOEXCEPT
{
    return rtThreadWait(hThread, cMillies, prc, false);
}


/*
 * Blocking marks of the locks.
 */

/*
 * A lock that blocks on an inner lock (a critical section waiting on its
 * event) marks twice.  The outer mark owns the state and the really-sleeping
 * flag: an inner mark finds the state no longer RUNNING and leaves both, and
 * its unblock finds another state and leaves both too.  So a thread waiting
 * in a critical section reads as not really sleeping although the event
 * beneath it would say otherwise.
 */

/*
 * Both marks validate the handle like every other operation on one (a null
 * handle, a thread without a record, is simply nothing to mark) and hold a
 * reference while they touch the record.  The calling thread's own record,
 * which is what the locks mark, needs no reference of its own: the thread's
 * reference keeps it alive for as long as the thread runs with it as its
 * self record, so only the magic and the count are checked (a record on its
 * way to destruction has none left and is not marked, as before).  That
 * spares every blocking
 * lock two compare-and-exchange loops per mark.  The really-sleeping flag is
 * only ever read (acquire loads), so setting it is a release store, not an
 * exchange.
 */

/** The record to mark, or null; *pfRetained says whether a reference was taken for it. */
static PRTTHREADINT rtThreadMarkRecord(RTTHREAD hThread, bool *pfRetained)
{
    PRTTHREADINT const pThread = hThread;
    if (pThread != NIL_RTTHREAD && pThread == RTThreadSelf())
    {
        *pfRetained = false;
        return    rtThreadLoad(pThread->u32Magic) == RTTHREADINT_MAGIC
               && rtThreadLoad(pThread->cRefs) != 0 ? pThread : NULL;
    }
    *pfRetained = true;
    return rtThreadRetainValid(hThread);
}

RTDECL(void) RTThreadBlocking(RTTHREAD hThread, RTTHREADSTATE enmState, bool fReallySleeping) RT_NOEXCEPT
{
    bool fRetained;
    PRTTHREADINT pThread = rtThreadMarkRecord(hThread, &fRetained);
    if (!pThread)
        return;
    RTTHREADSTATE enmRunning = RTTHREADSTATE_RUNNING;
    if (__atomic_compare_exchange_n(&pThread->enmState, &enmRunning, enmState, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
        rtThreadStore(pThread->fReallySleeping, fReallySleeping);
    if (fRetained)
        rtThreadRecordRelease(pThread);
}

RTDECL(void) RTThreadUnblocked(RTTHREAD hThread, RTTHREADSTATE enmCurState) RT_NOEXCEPT
{
    bool fRetained;
    PRTTHREADINT pThread = rtThreadMarkRecord(hThread, &fRetained);
    if (!pThread)
        return;
    RTTHREADSTATE enmActual = rtThreadLoad(pThread->enmState);
    if (enmActual == enmCurState)
    {
        rtThreadStore(pThread->fReallySleeping, false);
        __atomic_compare_exchange_n(&pThread->enmState, &enmActual, RTTHREADSTATE_RUNNING, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
        if (   rtThreadLoad(pThread->LockValidator.pRec)
            && rtThreadLoad(pThread->LockValidator.enmRecState) == enmCurState)
            rtThreadStore(pThread->LockValidator.pRec, (PRTLOCKVALRECUNION)NULL);
    }
    else if (enmActual == RTTHREADSTATE_TERMINATED || enmActual == RTTHREADSTATE_INITIALIZING)
    {
        rtThreadStore(pThread->fReallySleeping, false);
        if (rtThreadLoad(pThread->LockValidator.pRec))
            rtThreadStore(pThread->LockValidator.pRec, (PRTLOCKVALRECUNION)NULL);
    }
    if (fRetained)
        rtThreadRecordRelease(pThread);
}


/*
 * Registry walks.
 */

static int rtThreadNameThreadsCallback(PAVLUINTPTRNODECORE pNode, void *pvUser)
{
    RT_NOREF(pvUser);
    PRTTHREADINT pThread = (PRTTHREADINT)pNode;
    rtThreadNativeNameForDebugger((RTNATIVETHREAD)pThread->Core.Key, pThread->szName);
    return 0;
}

RTDECL(int) RTThreadNameThreads(void) RT_NOEXCEPT
{
    int rc = rtThreadLockRD();
    if (RT_FAILURE(rc))
        return rc;
    RTAvlGCPtrDoWithAll(&g_ThreadTree, true, rtThreadNameThreadsCallback, NULL);
    rtThreadUnLockRD();
    return VINF_SUCCESS;
}

/** Re-applies a registered record's native priority; a failure stops the walk. */
static int rtThreadApplyPriorityCallback(PAVLUINTPTRNODECORE pNode, void *pvUser)
{
    RT_NOREF(pvUser);
    PRTTHREADINT pThread = (PRTTHREADINT)pNode;
    if (rtThreadLoad(pThread->fIntFlags) & RTTHREADINT_FLAGS_TERMINATED)
        return 0;
    int rc = rtThreadNativeApplyPriority(pThread, rtThreadLoad(pThread->enmType));
    return RT_FAILURE(rc) ? rc : 0;
}

DECLHIDDEN(int) rtThreadApplyProcPriority(uint32_t enmPriority) RT_NOEXCEPT
{
    int rc = rtThreadLockRW();
    if (RT_FAILURE(rc))
        return rc;
    rc = RTAvlGCPtrDoWithAll(&g_ThreadTree, true, rtThreadApplyPriorityCallback, NULL);
    if (RT_SUCCESS(rc))
        rtThreadStore(g_enmProcessPriority, enmPriority);
    else
        RTAvlGCPtrDoWithAll(&g_ThreadTree, true, rtThreadApplyPriorityCallback, NULL);
    rtThreadUnLockRW();
    return rc;
}
