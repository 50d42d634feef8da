/*
 * The kernel-object core of the platform layer: the object header every
 * handle kind embeds, the process-wide handle table, the per-thread state and
 * the one wait core that serves every waitable kind.
 *
 * One lock, the dispatcher lock, guards the handle table, every object's
 * reference count, waiter list and signal state, and every thread's wait
 * state and queued calls.  A kind plugs in through a PLATOBJOPS table: it says
 * whether an object is signalled for a given thread and what satisfying a
 * wait does to it (an auto-reset event clears, a mutex gets an owner).  When
 * a kind makes an object signalled it calls platObjSignalledLocked, which
 * hands the object to the waiters that it now satisfies, oldest first; the
 * woken thread finds its wait already satisfied, so no wake-up is lost or
 * stolen.  Waits hold references on their objects, so closing a handle that
 * another thread waits on keeps the object alive until the wait ends.
 */
#ifndef PLATFORM_POSIX_OBJECTS_H
#define PLATFORM_POSIX_OBJECTS_H

#include "platform-internal.h"
#include <platform/winthread.h>

#include <pthread.h>
#include <sys/types.h>

struct PLATOBJ;
struct PLATTHREAD;
struct PLATWAIT;

/** The handle kinds of the table. */
enum PLATOBJTYPE
{
    PLATOBJTYPE_INVALID = 0,
    PLATOBJTYPE_EVENT,
    PLATOBJTYPE_MUTEX,
    PLATOBJTYPE_THREAD,
    PLATOBJTYPE_FILE,
    PLATOBJTYPE_TIMER,
    PLATOBJTYPE_PIPE,
    PLATOBJTYPE_SOCKET,
    PLATOBJTYPE_IOCP,
    PLATOBJTYPE_PROCESS,
    PLATOBJTYPE_LOCALPIPE
};

/** What a kind tells the object core. */
struct PLATOBJOPS
{
    PLATOBJTYPE enmType;
    /** Signalled for a wait of pThread? Null for kinds that cannot be waited on.  Dispatcher lock held. */
    bool  (*pfnIsSignalled)(PLATOBJ *pObj, PLATTHREAD *pThread);
    /** Satisfies a wait of pThread; true when the wait is to report abandonment.  Dispatcher lock held. */
    bool  (*pfnConsume)(PLATOBJ *pObj, PLATTHREAD *pThread);
    /** The last reference is gone: detach from other state.  Dispatcher lock held; may be null. */
    void  (*pfnDetachLocked)(PLATOBJ *pObj);
    /** Frees the object (no lock held). */
    void  (*pfnDestroy)(PLATOBJ *pObj);
};

/** One object of one wait: links the wait into the object's waiter list. */
struct PLATWAITBLOCK
{
    PLATWAITBLOCK  *pNext;
    PLATWAITBLOCK  *pPrev;
    PLATOBJ        *pObj;
    PLATWAIT       *pWait;
};

/** The header every kernel object starts with. */
struct PLATOBJ
{
    const PLATOBJOPS *pOps;
    /** References: one per handle, one per wait in progress, plus kind-specific ones. */
    uint32_t        cRefs;
    /** Waiter list (oldest first); circular, the header is its own anchor. */
    PLATWAITBLOCK   Waiters;
};

/** States of a thread's current wait. */
enum PLATWAITSTATE
{
    PLATWAITSTATE_NONE = 0,
    PLATWAITSTATE_WAITING,
    PLATWAITSTATE_SATISFIED,
    PLATWAITSTATE_ALERTED
};

/** One wait in progress (lives on the waiting thread's stack). */
struct PLATWAIT
{
    PLATTHREAD     *pThread;
    PLATWAITBLOCK  *paBlocks;
    DWORD           cObjs;
    bool            fWaitAll;
    bool            fAlertable;
    PLATWAITSTATE   enmState;
    /** The wait result once satisfied (WAIT_OBJECT_0 + i or WAIT_ABANDONED_0 + i). */
    DWORD           dwResult;
};

/** A queued call. */
struct PLATAPC
{
    PLATAPC        *pNext;
    PAPCFUNC        pfnApc;
    ULONG_PTR       uData;
};

struct PLATMUTEX;
struct PLATTHREADOBJ;

/** The layer's state of one thread, made on first need and dropped at thread end. */
struct PLATTHREAD
{
    DWORD           idThread;
    pthread_cond_t  Cond;
    /** The wait in progress, or null. */
    PLATWAIT       *pWait;
    /** Queued calls, oldest first. */
    PLATAPC        *pApcHead;
    PLATAPC        *pApcTail;
    /** Mutexes this thread owns (abandoned at thread end). */
    PLATMUTEX      *pOwnedMutexes;
    /** The thread object handles refer to, or null until one is needed. */
    PLATTHREADOBJ  *pThreadObj;
    /** The pthread and the Linux thread id; tid 0 until the thread runs (platThreadAttach). */
    pthread_t       hPThread;
    pid_t           tid;
    /** Links of the live-thread list (platThreadByIdLocked). */
    PLATTHREAD     *pLiveNext;
    PLATTHREAD     *pLivePrev;
    /** The recorded Win32 priority (SetThreadPriority). */
    int             iPriority;
    /** An affinity mask set before the thread ran, applied when it starts (0: none). */
    uint64_t        fPendingAffinity;
    /** The exit code the thread's start routine or _endthreadex gave. */
    DWORD           dwExitCode;
    /** Creation time as a FILETIME value. */
    uint64_t        uCreationTime;
    /** Wake-ups of this thread's condition variable that other threads have yet to
        deliver after leaving the dispatcher lock; the state is not freed before they have. */
    uint32_t        cWakesInFlight;
};

/** A thread object: what thread handles refer to; signalled once the thread has ended. */
struct PLATTHREADOBJ
{
    PLATOBJ         Core;
    /** The running thread's state; null once the thread has ended. */
    PLATTHREAD     *pThread;
    bool            fTerminated;
    /** Kept once the thread has ended: its exit code and times (FILETIME values). */
    DWORD           dwExitCode;
    uint64_t        uCreationTime;
    uint64_t        uExitTime;
};

/** The current-thread and current-process pseudo handles. */
#define PLAT_PSEUDO_PROCESS     ((HANDLE)(intptr_t)-1)
#define PLAT_PSEUDO_THREAD      ((HANDLE)(intptr_t)-2)

/** The dispatcher lock. */
void        platDispatcherLock(void);
void        platDispatcherUnlock(void);

/** Initialises an object header with one reference. */
void        platObjInit(PLATOBJ *pObj, const PLATOBJOPS *pOps);
/** Drops a reference; destroys the object when it was the last.  No lock held. */
void        platObjRelease(PLATOBJ *pObj);
/** Drops a reference under the dispatcher lock; returns the object when the caller must destroy it after unlocking. */
PLATOBJ    *platObjReleaseLocked(PLATOBJ *pObj);
/** Hands a newly signalled object to the waiters it satisfies.  Dispatcher lock held. */
void        platObjSignalledLocked(PLATOBJ *pObj);

/** Enters an object in the handle table (takes over the caller's reference); null and ERROR_NOT_ENOUGH_MEMORY on failure. */
HANDLE      platHandleInsert(PLATOBJ *pObj);
/** The same under the dispatcher lock; null on failure without setting the last error. */
HANDLE      platHandleInsertLocked(PLATOBJ *pObj);
/**
 * Looks a handle up under the dispatcher lock and returns its object without
 * taking a reference; null for a bad handle or one of another kind
 * (enmType PLATOBJTYPE_INVALID accepts every kind).  The current-thread pseudo
 * handle names the caller's thread object.
 */
PLATOBJ    *platHandleLookupLocked(HANDLE hObject, PLATOBJTYPE enmType);

/** The calling thread's state, made on first use; null when out of memory. */
PLATTHREAD *platThreadSelf(void);
/** Makes a thread state for a thread that is about to be started (not yet attached to any thread). */
PLATTHREAD *platThreadAlloc(void);
/** Attaches a state made by platThreadAlloc to the calling (new) thread. */
void        platThreadAttach(PLATTHREAD *pThread);
/** Frees a thread state that never got attached (its thread failed to start). */
void        platThreadFree(PLATTHREAD *pThread);
/** Hands out a new thread id (unique for the life of the process, never 0, a multiple of 4). */
DWORD       platThreadIdAssign(void);
/** Makes the calling thread answer idThread from GetCurrentThreadId (first thing a new thread does). */
void        platThreadIdAdopt(DWORD idThread);
/** The thread object of a thread state, made on first need.  Dispatcher lock held; null when out of memory. */
PLATTHREADOBJ *platThreadObjOfLocked(PLATTHREAD *pThread);
/** Thread end: marks the thread object terminated and wakes its waiters.  Dispatcher lock held. */
void        platThreadObjTerminatedLocked(PLATTHREADOBJ *pThreadObj);
/** Thread end: abandons every mutex the thread still owns.  Dispatcher lock held. */
void        platMutexAbandonAllLocked(PLATTHREAD *pThread);
/** The live-thread lock: guards the live list and each thread's tid, priority and pending affinity. */
void        platThreadLiveLock(void);
void        platThreadLiveUnlock(void);
/** A thread's Linux tid (0 until it runs); readable without the live lock. */
static inline pid_t platThreadTid(PLATTHREAD const *pThread)
{
    return __atomic_load_n(&pThread->tid, __ATOMIC_ACQUIRE);
}
/** The state of the live thread with the given id, or null.  Dispatcher lock held. */
PLATTHREAD *platThreadByIdLocked(DWORD idThread);
/** The thread state behind a thread handle (pseudo handle included), or null when bad or ended.  Dispatcher lock held. */
PLATTHREAD *platThreadFromHandleLocked(HANDLE hThread);
/** The current time as a FILETIME value (100 ns units since 1601-01-01 UTC). */
uint64_t    platFileTimeNow(void);
/** Thread end: frees the calling thread's TLS values (the last use of its slots). */
void        platTlsThreadEnd(void);
/** Applies an affinity mask to a running thread (tid); errno-style result. */
int         platThreadApplyAffinity(pid_t tid, uint64_t fMask);
/** Applies a recorded priority to a running thread (tid), lowering only. */
void        platThreadApplyPriority(pid_t tid, int iPriority);

/** Tells whether a handle names a socket (socket.cpp). */
bool        platSocketIsHandle(HANDLE hObject);
/** The descriptor behind a socket handle, or -1. */
int         platSocketFdOfHandle(HANDLE hObject);
/** Makes a socket handle over a socket descriptor (taken over); null when out of memory. */
HANDLE      platSocketHandleFromFd(int fd);

#endif /* PLATFORM_POSIX_OBJECTS_H */
