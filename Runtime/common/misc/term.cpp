/*
 * Termination callbacks: clean-ups (run-once records, registries) that run,
 * newest first, when the embedding program calls RTTermRunCallbacks.
 *
 * The list is a singly linked stack of nodes guarded by a fast mutex.  The
 * mutex is made on the first registration through a run-once record; a run
 * of the callbacks takes it away again and resets the record, so a
 * registration after a run starts a new list with a new mutex.  Callbacks
 * run with the mutex released, so they may register or deregister others.
 */
#include <nelk/initterm.h>

#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/once.h>
#include <nelk/semaphore.h>

/** One registration. */
typedef struct RTTERMCALLBACKREC
{
    struct RTTERMCALLBACKREC   *pNext;
    PFNRTTERMCALLBACK           pfnCallback;
    void                       *pvUser;
} RTTERMCALLBACKREC;
typedef RTTERMCALLBACKREC *PRTTERMCALLBACKREC;

/** Makes the mutex on the first registration. */
static RTONCE               g_TermInitOnce = RTONCE_INITIALIZER;
/** Guards the list; NIL while no list exists. */
static RTSEMFASTMUTEX       g_hTermFastMutex = NIL_RTSEMFASTMUTEX;
/** The newest registration. */
static PRTTERMCALLBACKREC   g_pTermCallbackHead = nullptr;
/** Number of registrations in the list. */
static uint32_t             g_cTermCallbacks = 0;


static RTSEMFASTMUTEX rtTermMutex(void)
{
    return __atomic_load_n(&g_hTermFastMutex, __ATOMIC_ACQUIRE);
}

static DECLCALLBACK(int) rtTermInitOnce(void *pvUser)
{
    RT_NOREF(pvUser);
    RTSEMFASTMUTEX hFastMutex;
    int rc = RTSemFastMutexCreate(&hFastMutex);
    if (RT_FAILURE(rc))
        return rc;
    g_cTermCallbacks = 0;
    g_pTermCallbackHead = nullptr;
    __atomic_store_n(&g_hTermFastMutex, hFastMutex, __ATOMIC_RELEASE);
    return VINF_SUCCESS;
}

RTDECL(int) RTTermRegisterCallback(PFNRTTERMCALLBACK pfnCallback, void *pvUser) RT_NOEXCEPT
{
    if (!RT_VALID_PTR((void *)pfnCallback))
        return VERR_INVALID_POINTER;

    int rc = RTOnce(&g_TermInitOnce, rtTermInitOnce, nullptr);
    if (RT_FAILURE(rc))
        return rc;

    PRTTERMCALLBACKREC pNew = (PRTTERMCALLBACKREC)RTMemAlloc(sizeof(*pNew));
    if (!pNew)
        return VERR_NO_MEMORY;
    pNew->pfnCallback = pfnCallback;
    pNew->pvUser      = pvUser;

    RTSEMFASTMUTEX hFastMutex = rtTermMutex();
    rc = RTSemFastMutexRequest(hFastMutex);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pNew);
        return rc;
    }
    pNew->pNext = g_pTermCallbackHead;
    g_pTermCallbackHead = pNew;
    g_cTermCallbacks++;
    RTSemFastMutexRelease(hFastMutex);
    return VINF_SUCCESS;
}

RTDECL(int) RTTermDeregisterCallback(PFNRTTERMCALLBACK pfnCallback, void *pvUser) RT_NOEXCEPT
{
    RTSEMFASTMUTEX hFastMutex = rtTermMutex();
    if (hFastMutex == NIL_RTSEMFASTMUTEX)
        return VERR_NOT_FOUND;
    int rc = RTSemFastMutexRequest(hFastMutex);
    if (RT_FAILURE(rc))
        return rc;

    PRTTERMCALLBACKREC pPrev = nullptr;
    for (PRTTERMCALLBACKREC pCur = g_pTermCallbackHead; pCur; pPrev = pCur, pCur = pCur->pNext)
    {
        if (pCur->pfnCallback != pfnCallback || pCur->pvUser != pvUser)
            continue;
        if (pPrev)
            pPrev->pNext = pCur->pNext;
        else
            g_pTermCallbackHead = pCur->pNext;
        g_cTermCallbacks--;
        RTSemFastMutexRelease(hFastMutex);
        RTMemFree(pCur);
        return VINF_SUCCESS;
    }

    RTSemFastMutexRelease(hFastMutex);
    return VERR_NOT_FOUND;
}

RTDECL(int) RTTermRunCallbacks(RTTERMREASON enmReason, int32_t iStatus) RT_NOEXCEPT
{
    /* Pop one node at a time and call it outside the lock. */
    RTSEMFASTMUTEX hFastMutex;
    while ((hFastMutex = rtTermMutex()) != NIL_RTSEMFASTMUTEX)
    {
        int rc = RTSemFastMutexRequest(hFastMutex);
        if (RT_FAILURE(rc))
            return rc;
        PRTTERMCALLBACKREC pCur = g_pTermCallbackHead;
        if (pCur)
        {
            g_pTermCallbackHead = pCur->pNext;
            g_cTermCallbacks--;
        }
        RTSemFastMutexRelease(hFastMutex);
        if (!pCur)
            break;

        PFNRTTERMCALLBACK pfnCallback = pCur->pfnCallback;
        void             *pvUser      = pCur->pvUser;
        RTMemFree(pCur);
        pfnCallback(enmReason, iStatus, pvUser);
    }

    /* The list is done with: drop the mutex so the next registration starts afresh. */
    hFastMutex = __atomic_exchange_n(&g_hTermFastMutex, NIL_RTSEMFASTMUTEX, __ATOMIC_ACQ_REL);
    if (hFastMutex != NIL_RTSEMFASTMUTEX)
        RTSemFastMutexDestroy(hFastMutex);
    RTOnceReset(&g_TermInitOnce);
    return VINF_SUCCESS;
}
