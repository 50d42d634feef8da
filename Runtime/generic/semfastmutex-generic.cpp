/*
 * Fast mutexes and spin mutexes: critical sections on the heap with the
 * no-nesting flag, so a recursive request answers VERR_SEM_NESTED.  The two
 * kinds share their request, release and destruction bodies; only creation
 * differs (the spin mutex adds the second critical-section flag and a name).
 * Request, release and try do not validate the handle: callers pass handles
 * they created.
 */
#include <nelk/semaphore.h>
#include <nelk/critsect.h>
#include <nelk/err.h>
#include <nelk/mem.h>

/** Allocates and initialises the critical section behind a heap mutex. */
static int rtSemHeapMutexCreate(PRTCRITSECT *ppCritSect, uint32_t fCritSectFlags, const char *pszName)
{
    PRTCRITSECT pCritSect = (PRTCRITSECT)RTMemAlloc(sizeof(*pCritSect));
    if (!pCritSect)
        return VERR_NO_MEMORY;
    int rc = RTCritSectInitEx(pCritSect, fCritSectFlags, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUB_CLASS_NONE, pszName);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pCritSect);
        return rc;
    }
    *ppCritSect = pCritSect;
    return VINF_SUCCESS;
}

static int rtSemHeapMutexDestroy(PRTCRITSECT pCritSect)
{
    if (!pCritSect)
        return VERR_INVALID_PARAMETER;
    int rc = RTCritSectDelete(pCritSect);
    if (RT_SUCCESS(rc))
        RTMemFree(pCritSect);
    return rc;
}

RTDECL(int) RTSemFastMutexCreate(PRTSEMFASTMUTEX phFastMtx) RT_NOEXCEPT
{
    PRTCRITSECT pCritSect;
    int rc = rtSemHeapMutexCreate(&pCritSect, RTCRITSECT_FLAGS_NO_NESTING, NULL);
    if (RT_SUCCESS(rc))
        *phFastMtx = (RTSEMFASTMUTEX)pCritSect;
    return rc;
}

RTDECL(int) RTSemFastMutexDestroy(RTSEMFASTMUTEX hFastMtx) RT_NOEXCEPT
{
    return rtSemHeapMutexDestroy((PRTCRITSECT)hFastMtx);
}

RTDECL(int) RTSemFastMutexRequest(RTSEMFASTMUTEX hFastMtx) RT_NOEXCEPT
{
    return RTCritSectEnter((PRTCRITSECT)hFastMtx);
}

RTDECL(int) RTSemFastMutexRelease(RTSEMFASTMUTEX hFastMtx) RT_NOEXCEPT
{
    return RTCritSectLeave((PRTCRITSECT)hFastMtx);
}

RTDECL(int) RTSemSpinMutexCreate(PRTSEMSPINMUTEX phSpinMtx, uint32_t fFlags) RT_NOEXCEPT
{
    if (fFlags & ~RTSEMSPINMUTEX_FLAGS_VALID_MASK)
        return VERR_INVALID_PARAMETER;
    PRTCRITSECT pCritSect;
    int rc = rtSemHeapMutexCreate(&pCritSect, RTCRITSECT_FLAGS_NO_NESTING | RTCRITSECT_FLAGS_NO_LOCK_VAL, "RTSemSpinMutex");
    if (RT_SUCCESS(rc))
        *phSpinMtx = (RTSEMSPINMUTEX)pCritSect;
    return rc;
}

RTDECL(int) RTSemSpinMutexDestroy(RTSEMSPINMUTEX hSpinMtx) RT_NOEXCEPT
{
    return rtSemHeapMutexDestroy((PRTCRITSECT)hSpinMtx);
}

RTDECL(int) RTSemSpinMutexRequest(RTSEMSPINMUTEX hSpinMtx) RT_NOEXCEPT
{
    return RTCritSectEnter((PRTCRITSECT)hSpinMtx);
}

RTDECL(int) RTSemSpinMutexTryRequest(RTSEMSPINMUTEX hSpinMtx) RT_NOEXCEPT
{
    return RTCritSectTryEnter((PRTCRITSECT)hSpinMtx);
}

RTDECL(int) RTSemSpinMutexRelease(RTSEMSPINMUTEX hSpinMtx) RT_NOEXCEPT
{
    return RTCritSectLeave((PRTCRITSECT)hSpinMtx);
}
