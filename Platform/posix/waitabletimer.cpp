/*
 * Waitable timers of the platform layer (CreateWaitableTimerA/W,
 * SetWaitableTimer, CancelWaitableTimer) as a kind of the kernel-object core
 * (objects.h), and the system timer resolution that ntdll reports and lets a
 * process request (NtQueryTimerResolution, NtSetTimerResolution).
 *
 * An armed timer stands, with its due time on the CLOCK_MONOTONIC scale, in
 * one list of armed timers guarded by the dispatcher lock.  One service
 * thread, started by the first SetWaitableTimer, sleeps until the earliest
 * due time, then signals every timer that is due: a one-shot timer leaves the
 * list, a periodic one moves on by its period.  Arming a timer bumps the
 * service's generation under its own lock and wakes it, so that a new
 * earlier due time is never slept past; the service reads the generation
 * before it scans the list and sleeps only while it is unchanged.  A due time
 * that has already passed signals the timer at once in SetWaitableTimer.  The
 * last reference of a timer takes it out of the list (detach), so the service
 * never sees a dead one.
 *
 * Absolute due times are turned into monotonic ones when the timer is set; a
 * later change of the system time does not move them.  Linux needs no
 * resolution change to honour short due times, so the resolution calls only
 * keep the values a process reads back.
 */
#include "objects.h"

#include <nelk/nt/nttimer.h>
#include <ntstatus.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace
{

struct PLATTIMER
{
    PLATOBJ     Core;
    bool        fManualReset;
    bool        fSignalled;
    /** In the armed list. */
    bool        fArmed;
    /** Due time on the CLOCK_MONOTONIC scale, in nanoseconds. */
    uint64_t    nsDue;
    /** Period in milliseconds, 0 for a one-shot. */
    uint32_t    cMsPeriod;
    PLATTIMER  *pNextArmed;
    PLATTIMER  *pPrevArmed;
};

/** Armed timers (dispatcher lock). */
PLATTIMER      *g_pArmedHead = nullptr;

/** The service thread's sleep: its lock, condition (CLOCK_MONOTONIC) and generation. */
pthread_mutex_t g_SvcLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t  g_SvcCond;
uint64_t        g_uSvcGeneration = 0;
pthread_once_t  g_SvcOnce = PTHREAD_ONCE_INIT;
bool            g_fSvcStarted = false;

/** The timer resolution (100 ns units): Windows' usual range and default. */
constexpr ULONG g_cMaxResolution = 156250;
constexpr ULONG g_cMinResolution = 5000;
ULONG           g_cCurResolution = g_cMaxResolution;
pthread_mutex_t g_ResolutionLock = PTHREAD_MUTEX_INITIALIZER;

uint64_t platTimerMonoNow(void)
{
    struct timespec Now;
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return (uint64_t)Now.tv_sec * UINT64_C(1000000000) + (uint64_t)Now.tv_nsec;
}

void platTimerUnlinkLocked(PLATTIMER *pTimer)
{
    if (!pTimer->fArmed)
        return;
    if (pTimer->pPrevArmed)
        pTimer->pPrevArmed->pNextArmed = pTimer->pNextArmed;
    else
        g_pArmedHead = pTimer->pNextArmed;
    if (pTimer->pNextArmed)
        pTimer->pNextArmed->pPrevArmed = pTimer->pPrevArmed;
    pTimer->pNextArmed = pTimer->pPrevArmed = nullptr;
    pTimer->fArmed = false;
}

void platTimerLinkLocked(PLATTIMER *pTimer)
{
    if (pTimer->fArmed)
        return;
    pTimer->pPrevArmed = nullptr;
    pTimer->pNextArmed = g_pArmedHead;
    if (g_pArmedHead)
        g_pArmedHead->pPrevArmed = pTimer;
    g_pArmedHead = pTimer;
    pTimer->fArmed = true;
}

/** The due time has come: signal, and move a periodic timer on (or unlink a one-shot).  Dispatcher lock held. */
void platTimerFireLocked(PLATTIMER *pTimer, uint64_t nsNow)
{
    pTimer->fSignalled = true;
    if (pTimer->cMsPeriod)
    {
        uint64_t const nsPeriod = (uint64_t)pTimer->cMsPeriod * 1000000;
        pTimer->nsDue += nsPeriod;
        if (pTimer->nsDue <= nsNow)     /* behind: one signal covers the missed periods */
            pTimer->nsDue = nsNow + nsPeriod;
        platTimerLinkLocked(pTimer);
    }
    else
        platTimerUnlinkLocked(pTimer);
    platObjSignalledLocked(&pTimer->Core);
}

void *platTimerServiceThread(void *pvIgnored)
{
    (void)pvIgnored;
    for (;;)
    {
        pthread_mutex_lock(&g_SvcLock);
        uint64_t const uGeneration = g_uSvcGeneration;
        pthread_mutex_unlock(&g_SvcLock);

        uint64_t nsNext = UINT64_MAX;
        platDispatcherLock();
        uint64_t const nsNow = platTimerMonoNow();
        PLATTIMER *pTimer = g_pArmedHead;
        while (pTimer)
        {
            PLATTIMER *pNext = pTimer->pNextArmed;
            if (pTimer->nsDue <= nsNow)
                platTimerFireLocked(pTimer, nsNow);
            if (pTimer->fArmed && pTimer->nsDue < nsNext)
                nsNext = pTimer->nsDue;
            pTimer = pNext;
        }
        platDispatcherUnlock();

        pthread_mutex_lock(&g_SvcLock);
        while (g_uSvcGeneration == uGeneration)
        {
            if (nsNext == UINT64_MAX)
                pthread_cond_wait(&g_SvcCond, &g_SvcLock);
            else
            {
                struct timespec Deadline;
                Deadline.tv_sec  = (time_t)(nsNext / 1000000000);
                Deadline.tv_nsec = (long)(nsNext % 1000000000);
                if (pthread_cond_timedwait(&g_SvcCond, &g_SvcLock, &Deadline) == ETIMEDOUT)
                    break;
            }
        }
        pthread_mutex_unlock(&g_SvcLock);
    }
    return nullptr;
}

void platTimerServiceStart(void)
{
    pthread_condattr_t CondAttr;
    pthread_condattr_init(&CondAttr);
    pthread_condattr_setclock(&CondAttr, CLOCK_MONOTONIC);
    pthread_cond_init(&g_SvcCond, &CondAttr);
    pthread_condattr_destroy(&CondAttr);

    pthread_attr_t Attr;
    pthread_attr_init(&Attr);
    pthread_attr_setdetachstate(&Attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&Attr, 64 * 1024);
    pthread_t hThread;
    g_fSvcStarted = pthread_create(&hThread, &Attr, platTimerServiceThread, nullptr) == 0;
    pthread_attr_destroy(&Attr);
    if (g_fSvcStarted)
        pthread_setname_np(hThread, "WaitableTimers");
}

/** Wakes the service so that it rescans the armed list. */
void platTimerServiceKick(void)
{
    pthread_mutex_lock(&g_SvcLock);
    g_uSvcGeneration++;
    pthread_cond_signal(&g_SvcCond);
    pthread_mutex_unlock(&g_SvcLock);
}

bool platTimerIsSignalled(PLATOBJ *pObj, PLATTHREAD *pThread)
{
    (void)pThread;
    return ((PLATTIMER *)pObj)->fSignalled;
}

bool platTimerConsume(PLATOBJ *pObj, PLATTHREAD *pThread)
{
    (void)pThread;
    PLATTIMER *pTimer = (PLATTIMER *)pObj;
    if (!pTimer->fManualReset)
        pTimer->fSignalled = false;
    return false;
}

void platTimerDetachLocked(PLATOBJ *pObj)
{
    platTimerUnlinkLocked((PLATTIMER *)pObj);
}

void platTimerDestroy(PLATOBJ *pObj)
{
    std::free(pObj);
}

const PLATOBJOPS g_TimerOps =
{
    PLATOBJTYPE_TIMER, platTimerIsSignalled, platTimerConsume, platTimerDetachLocked, platTimerDestroy
};

HANDLE platTimerCreate(bool fManualReset)
{
    PLATTIMER *pTimer = (PLATTIMER *)std::calloc(1, sizeof(*pTimer));
    if (!pTimer)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    platObjInit(&pTimer->Core, &g_TimerOps);
    pTimer->fManualReset = fManualReset;
    HANDLE hTimer = platHandleInsert(&pTimer->Core);
    if (!hTimer)
    {
        std::free(pTimer);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return hTimer;
}

} /* anonymous namespace */


HANDLE WINAPI CreateWaitableTimerW(LPSECURITY_ATTRIBUTES pAttr, BOOL fManualReset, LPCWSTR pwszName)
{
    (void)pAttr;
    if (platFaultCheck("CreateWaitableTimerW"))
        return nullptr;
    if (pwszName)
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return platTimerCreate(fManualReset != FALSE);
}

HANDLE WINAPI CreateWaitableTimerA(LPSECURITY_ATTRIBUTES pAttr, BOOL fManualReset, LPCSTR pszName)
{
    (void)pAttr;
    if (platFaultCheck("CreateWaitableTimerA"))
        return nullptr;
    if (pszName)
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return platTimerCreate(fManualReset != FALSE);
}

BOOL WINAPI SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER *pDueTime, LONG cMsPeriod,
                             PTIMERAPCROUTINE pfnCompletion, LPVOID pvArg, BOOL fResume)
{
    (void)pvArg;
    (void)fResume;      /* there is no system suspend to resume from */
    if (platFaultCheck("SetWaitableTimer"))
        return FALSE;
    if (!pDueTime || cMsPeriod < 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (pfnCompletion)
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    pthread_once(&g_SvcOnce, platTimerServiceStart);
    if (!g_fSvcStarted)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }

    /* The due time on the monotonic scale: negative values are relative, positive ones FILETIMEs. */
    LONGLONG const iDue  = pDueTime->QuadPart;
    uint64_t const nsNow = platTimerMonoNow();
    uint64_t       nsDue = nsNow;
    if (iDue < 0)
    {
        uint64_t const c100ns = iDue == INT64_MIN ? (uint64_t)INT64_MAX : (uint64_t)-iDue;
        nsDue = c100ns > (UINT64_MAX - nsNow) / 100 ? UINT64_MAX - 1 : nsNow + c100ns * 100;
    }
    else
    {
        uint64_t const uFtNow = platFileTimeNow();
        if ((uint64_t)iDue > uFtNow)
        {
            uint64_t const c100ns = (uint64_t)iDue - uFtNow;
            nsDue = c100ns > (UINT64_MAX - nsNow) / 100 ? UINT64_MAX - 1 : nsNow + c100ns * 100;
        }
    }

    platDispatcherLock();
    PLATTIMER *pTimer = (PLATTIMER *)platHandleLookupLocked(hTimer, PLATOBJTYPE_TIMER);
    if (!pTimer)
    {
        platDispatcherUnlock();
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    pTimer->fSignalled = false;
    pTimer->nsDue      = nsDue;
    pTimer->cMsPeriod  = (uint32_t)cMsPeriod;
    if (nsDue <= nsNow)
        platTimerFireLocked(pTimer, nsNow);
    else
        platTimerLinkLocked(pTimer);
    bool const fArmed = pTimer->fArmed;
    platDispatcherUnlock();

    if (fArmed)
        platTimerServiceKick();
    return TRUE;
}

BOOL WINAPI CancelWaitableTimer(HANDLE hTimer)
{
    if (platFaultCheck("CancelWaitableTimer"))
        return FALSE;
    platDispatcherLock();
    PLATTIMER *pTimer = (PLATTIMER *)platHandleLookupLocked(hTimer, PLATOBJTYPE_TIMER);
    if (pTimer)
        platTimerUnlinkLocked(pTimer);
    platDispatcherUnlock();
    if (!pTimer)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}


NTSTATUS NTAPI NtQueryTimerResolution(PULONG pcMaxResolution, PULONG pcMinResolution, PULONG pcCurResolution)
{
    if (platFaultCheck("NtQueryTimerResolution"))
        return STATUS_UNSUCCESSFUL;
    if (!pcMaxResolution || !pcMinResolution || !pcCurResolution)
        return STATUS_ACCESS_VIOLATION;
    pthread_mutex_lock(&g_ResolutionLock);
    *pcMaxResolution = g_cMaxResolution;
    *pcMinResolution = g_cMinResolution;
    *pcCurResolution = g_cCurResolution;
    pthread_mutex_unlock(&g_ResolutionLock);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI NtSetTimerResolution(ULONG cDesiredResolution, BOOLEAN fSetResolution, PULONG pcCurResolution)
{
    if (platFaultCheck("NtSetTimerResolution"))
        return STATUS_UNSUCCESSFUL;
    if (!pcCurResolution)
        return STATUS_ACCESS_VIOLATION;
    pthread_mutex_lock(&g_ResolutionLock);
    if (!fSetResolution)
        g_cCurResolution = g_cMaxResolution;
    else if (cDesiredResolution < g_cMinResolution)
        g_cCurResolution = g_cMinResolution;
    else if (cDesiredResolution > g_cMaxResolution)
        g_cCurResolution = g_cMaxResolution;
    else
        g_cCurResolution = cDesiredResolution;
    *pcCurResolution = g_cCurResolution;
    pthread_mutex_unlock(&g_ResolutionLock);
    return STATUS_SUCCESS;
}
