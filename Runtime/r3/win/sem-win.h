/*
 * Records and shared helpers of the Win32 semaphore back ends (event,
 * multi-event and mutex semaphores): the record layouts with their magics,
 * the mapping of a Win32 wait result to a status, the plausible-handle check
 * and the resuming wait that all resuming forms share.
 */
#ifndef RT_R3_WIN_SEM_WIN_H
#define RT_R3_WIN_SEM_WIN_H

#include <nelk/semaphore.h>
#include <nelk/err.h>

#include <windows.h>

#define RTSEMEVENT_MAGIC            UINT32_C(0x19601110)
#define RTSEMEVENT_MAGIC_DEAD       UINT32_C(0xe69feeef)
#define RTSEMEVENTMULTI_MAGIC       UINT32_C(0x19200102)
#define RTSEMEVENTMULTI_MAGIC_DEAD  UINT32_C(0xe6dffefd)
#define RTSEMMUTEX_MAGIC            UINT32_C(0x19520311)
#define RTSEMMUTEX_MAGIC_DEAD       UINT32_C(0x20010511)

/** Event semaphore record. */
struct RTSEMEVENTINTERNAL
{
    uint32_t volatile   u32Magic;
    HANDLE              hev;
    uint32_t            fFlags;
};

/** Multi-event semaphore record. */
struct RTSEMEVENTMULTIINTERNAL
{
    uint32_t volatile   u32Magic;
    HANDLE              hev;
};

/** Mutex semaphore record. */
struct RTSEMMUTEXINTERNAL
{
    uint32_t volatile       u32Magic;
    /** Recursion count; written by the owner only. */
    uint32_t volatile       cRecursions;
    /** The owner's native id, NIL_RTNATIVETHREAD when free. */
    RTNATIVETHREAD volatile hNativeOwner;
    HANDLE                  hMtx;
};

/** Handle check of every operation but destruction: plausible pointer and live magic. */
template<typename T>
static inline bool rtSemWinIsValid(T *pThis, uint32_t u32Magic)
{
    return RT_VALID_PTR(pThis) && __atomic_load_n(&pThis->u32Magic, __ATOMIC_RELAXED) == u32Magic;
}

/** The status of a failed Win32 call: its converted last error, never success. */
static inline int rtSemWinLastErrorStatus(void)
{
    int rc = RTErrConvertFromWin32(GetLastError());
    return RT_FAILURE(rc) ? rc : VERR_INTERNAL_ERROR;
}

/** Maps the result of an alertable Win32 wait to a status. */
static inline int rtSemWinWaitResultToStatus(DWORD dwResult)
{
    switch (dwResult)
    {
        case WAIT_OBJECT_0:         return VINF_SUCCESS;
        case WAIT_ABANDONED:        return VERR_SEM_OWNER_DIED;
        case WAIT_IO_COMPLETION:    return VERR_INTERRUPTED;
        case WAIT_TIMEOUT:          return VERR_TIMEOUT;
        default:                    return rtSemWinLastErrorStatus();
    }
}

/**
 * A resuming wait over a no-resume wait: repeats it after interruptions with
 * the time that is left, measured with RTTimeMilliTS.
 */
int rtSemWinWaitResume(int (*pfnNoResume)(void *pvSem, RTMSINTERVAL cMillies), void *pvSem, RTMSINTERVAL cMillies);

#endif /* RT_R3_WIN_SEM_WIN_H */
