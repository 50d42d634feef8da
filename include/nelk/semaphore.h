/*
 * Semaphores: the event semaphore (auto reset: one signal releases one
 * waiter), the multiple-release event semaphore (manual reset), the recursive
 * mutex semaphore, the fast and spin mutexes (critical sections on the heap,
 * without nesting) and the read/write semaphore.
 *
 * Every wait has a form that resumes after an interruption, waiting again for
 * the time that is left, and a NoResume form that answers VERR_INTERRUPTED.
 * A millisecond timeout of RT_INDEFINITE_WAIT (0xFFFFFFFF) means no timeout.
 * The lock-validator arguments of creation and of the Debug forms (class,
 * sub-class, name format, id, source position) are accepted and ignored.
 */
#ifndef NELK_SEMAPHORE_H
#define NELK_SEMAPHORE_H

#include <nelk/types.h>
#include <nelk/lockvalidator.h>

/* Gives C callers five kinds of lock and event objects behind opaque handles. A Create call stores
   the handle through its out pointer, the wait, request, signal and release calls take it, and the
   matching Destroy ends its life. Each family has its own structure tag, so the compiler can tell
   one kind of handle from another. Operations report an int status, while ownership queries and
   counters return plain values. Events pair a waiting thread with a signalling one; mutex and
   read/write requests pair with a release instead. */
RT_C_DECLS_BEGIN

/** @name Event semaphore.
 * @{ */
typedef struct RTSEMEVENTINTERNAL *RTSEMEVENT;
typedef RTSEMEVENT *PRTSEMEVENT;
/* Nil is a null pointer, so a handle variable set to it before creation can be told from one that
   holds a semaphore. */
#define NIL_RTSEMEVENT                  ((RTSEMEVENT)0)
/** No lock validation (accepted, no effect). */
#define RTSEMEVENT_FLAGS_NO_LOCK_VAL    UINT32_C(0x00000001)
/** Bootstrap: the record comes straight from the C run-time heap. */
#define RTSEMEVENT_FLAGS_BOOTSTRAP_HACK UINT32_C(0x00000004)
/* The mask is the union of the flags above, 0x1 | 0x4 = 0x5. Bit 0x2 belongs to no flag here and
   lies outside it. A new flag has to be added to the mask too. */
#define RTSEMEVENT_FLAGS_VALID_MASK     UINT32_C(0x00000005)

RTDECL(int)  RTSemEventCreate(PRTSEMEVENT phEventSem) RT_NOEXCEPT;
RTDECL(int)  RTSemEventCreateEx(PRTSEMEVENT phEventSem, uint32_t fFlags, RTLOCKVALCLASS hClass,
                                const char *pszNameFmt, ...) RT_NOEXCEPT;
RTDECL(int)  RTSemEventDestroy(RTSEMEVENT hEventSem) RT_NOEXCEPT;
/* With three threads blocked, one signal lets one of them go on and leaves two waiting. The signal
   is used up by the thread it releases, which is why this family has no reset call. */
RTDECL(int)  RTSemEventSignal(RTSEMEVENT hEventSem) RT_NOEXCEPT;
/* A wait of 1000 ms that is interrupted after 300 ms goes on for about 700 ms, so interruptions do
   not stretch the total. The largest finite timeout is 0xFFFFFFFE ms, about 49.7 days, because the
   next value means no timeout. */
RTDECL(int)  RTSemEventWait(RTSEMEVENT hEventSem, RTMSINTERVAL cMillies) RT_NOEXCEPT;
/* VERR_INTERRUPTED means that the event was not received. A caller that wants to go on waiting has
   to work out the remaining time itself, or the full timeout starts again. */
RTDECL(int)  RTSemEventWaitNoResume(RTSEMEVENT hEventSem, RTMSINTERVAL cMillies) RT_NOEXCEPT;
RTDECL(void) RTSemEventSetSignaller(RTSEMEVENT hEventSem, RTTHREAD hThread) RT_NOEXCEPT;
RTDECL(void) RTSemEventAddSignaller(RTSEMEVENT hEventSem, RTTHREAD hThread) RT_NOEXCEPT;
RTDECL(void) RTSemEventRemoveSignaller(RTSEMEVENT hEventSem, RTTHREAD hThread) RT_NOEXCEPT;
/** @} */

/** @name Multiple-release event semaphore.
 * @{ */
typedef struct RTSEMEVENTMULTIINTERNAL *RTSEMEVENTMULTI;
typedef RTSEMEVENTMULTI *PRTSEMEVENTMULTI;
#define NIL_RTSEMEVENTMULTI                 ((RTSEMEVENTMULTI)0)
#define RTSEMEVENTMULTI_FLAGS_NO_LOCK_VAL   UINT32_C(0x00000001)
#define RTSEMEVENTMULTI_FLAGS_VALID_MASK    UINT32_C(0x00000001)

/** @name Wait flags of RTSemEventMultiWaitEx.
 * @{ */
#define RTSEMWAIT_FLAGS_RELATIVE        UINT32_C(0x00000001)
/* An absolute timeout names a moment rather than a span, so the same value stays right when a
   caller repeats the wait after an interruption. A relative one would have to be shortened first. */
#define RTSEMWAIT_FLAGS_ABSOLUTE        UINT32_C(0x00000002)
#define RTSEMWAIT_FLAGS_NANOSECS        UINT32_C(0x00000004)
/* The unit flag decides how uTimeout is read: 5 ms is the value 5 with this flag, but 5000000 with
   the nanosecond flag. */
#define RTSEMWAIT_FLAGS_MILLISECS       UINT32_C(0x00000008)
#define RTSEMWAIT_FLAGS_INDEFINITE      UINT32_C(0x00000010)
#define RTSEMWAIT_FLAGS_NORESUME        UINT32_C(0x00000020)
#define RTSEMWAIT_FLAGS_RESUME          UINT32_C(0x00000040)
/* The seven flags 0x01 to 0x40 add up to 0x7f. Lying inside the mask does not make a combination
   meaningful: relative and absolute together pass the mask yet contradict each other. A resuming
   wait of relative milliseconds is 0x01 | 0x08 | 0x40 = 0x49. */
#define RTSEMWAIT_FLAGS_VALID_MASK      UINT32_C(0x0000007f)
/** @} */

RTDECL(int)  RTSemEventMultiCreate(PRTSEMEVENTMULTI phEventMultiSem) RT_NOEXCEPT;
RTDECL(int)  RTSemEventMultiCreateEx(PRTSEMEVENTMULTI phEventMultiSem, uint32_t fFlags, RTLOCKVALCLASS hClass,
                                     const char *pszNameFmt, ...) RT_NOEXCEPT;
RTDECL(int)  RTSemEventMultiDestroy(RTSEMEVENTMULTI hEventMultiSem) RT_NOEXCEPT;
/* The event stays signalled afterwards, so it releases the threads already waiting and also lets
   later waiters straight through until it is reset. */
RTDECL(int)  RTSemEventMultiSignal(RTSEMEVENTMULTI hEventMultiSem) RT_NOEXCEPT;
/* Reset before starting the work whose completion will be signalled. A reset that comes after the
   signal wipes it out, and a thread that begins to wait later would block. */
RTDECL(int)  RTSemEventMultiReset(RTSEMEVENTMULTI hEventMultiSem) RT_NOEXCEPT;
RTDECL(int)  RTSemEventMultiWait(RTSEMEVENTMULTI hEventMultiSem, RTMSINTERVAL cMillies) RT_NOEXCEPT;
RTDECL(int)  RTSemEventMultiWaitNoResume(RTSEMEVENTMULTI hEventMultiSem, RTMSINTERVAL cMillies) RT_NOEXCEPT;
/* The 64-bit uTimeout has no meaning without fFlags, which supply its unit, its starting point and
   the behaviour on interruption. */
RTDECL(int)  RTSemEventMultiWaitEx(RTSEMEVENTMULTI hEventMultiSem, uint32_t fFlags, uint64_t uTimeout) RT_NOEXCEPT;
RTDECL(int)  RTSemEventMultiWaitExDebug(RTSEMEVENTMULTI hEventMultiSem, uint32_t fFlags, uint64_t uTimeout,
                                        RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(void) RTSemEventMultiSetSignaller(RTSEMEVENTMULTI hEventMultiSem, RTTHREAD hThread) RT_NOEXCEPT;
RTDECL(void) RTSemEventMultiAddSignaller(RTSEMEVENTMULTI hEventMultiSem, RTTHREAD hThread) RT_NOEXCEPT;
RTDECL(void) RTSemEventMultiRemoveSignaller(RTSEMEVENTMULTI hEventMultiSem, RTTHREAD hThread) RT_NOEXCEPT;
/** @} */

/** @name Mutex semaphore (recursive).
 * @{ */
typedef struct RTSEMMUTEXINTERNAL *RTSEMMUTEX;
typedef RTSEMMUTEX *PRTSEMMUTEX;
#define NIL_RTSEMMUTEX                  ((RTSEMMUTEX)0)
#define RTSEMMUTEX_FLAGS_NO_LOCK_VAL    UINT32_C(0x00000001)
#define RTSEMMUTEX_FLAGS_VALID_MASK     UINT32_C(0x00000001)

RTDECL(int)      RTSemMutexCreate(PRTSEMMUTEX phMutexSem) RT_NOEXCEPT;
RTDECL(int)      RTSemMutexCreateEx(PRTSEMMUTEX phMutexSem, uint32_t fFlags, RTLOCKVALCLASS hClass, uint32_t uSubClass,
                                    const char *pszNameFmt, ...) RT_NOEXCEPT;
RTDECL(int)      RTSemMutexDestroy(RTSEMMUTEX hMutexSem) RT_NOEXCEPT;
/* The owner may request again without blocking itself. Two successful requests need two releases
   before another thread can get in; a request that fails or times out must not be released. */
RTDECL(int)      RTSemMutexRequest(RTSEMMUTEX hMutexSem, RTMSINTERVAL cMillies) RT_NOEXCEPT;
RTDECL(int)      RTSemMutexRequestNoResume(RTSEMMUTEX hMutexSem, RTMSINTERVAL cMillies) RT_NOEXCEPT;
RTDECL(int)      RTSemMutexRequestDebug(RTSEMMUTEX hMutexSem, RTMSINTERVAL cMillies, RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(int)      RTSemMutexRequestNoResumeDebug(RTSEMMUTEX hMutexSem, RTMSINTERVAL cMillies, RTHCUINTPTR uId,
                                                RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(int)      RTSemMutexRelease(RTSEMMUTEX hMutexSem) RT_NOEXCEPT;
RTDECL(bool)     RTSemMutexIsOwned(RTSEMMUTEX hMutexSem) RT_NOEXCEPT;
/* The result is a plain uint32_t and not a status code, so it must not be put through a success
   test. */
RTDECL(uint32_t) RTSemMutexSetSubClass(RTSEMMUTEX hMutexSem, uint32_t uSubClass) RT_NOEXCEPT;
/** @} */

/** @name Fast mutex (a critical section on the heap, no nesting).
 * @{ */
typedef struct RTSEMFASTMUTEXINTERNAL *RTSEMFASTMUTEX;
typedef RTSEMFASTMUTEX *PRTSEMFASTMUTEX;
#define NIL_RTSEMFASTMUTEX              ((RTSEMFASTMUTEX)0)

RTDECL(int)  RTSemFastMutexCreate(PRTSEMFASTMUTEX phFastMtx) RT_NOEXCEPT;
RTDECL(int)  RTSemFastMutexDestroy(RTSEMFASTMUTEX hFastMtx) RT_NOEXCEPT;
/* There is no timeout to bound this request, and the owner must release before requesting again
   because nesting is not supported. */
RTDECL(int)  RTSemFastMutexRequest(RTSEMFASTMUTEX hFastMtx) RT_NOEXCEPT;
RTDECL(int)  RTSemFastMutexRelease(RTSEMFASTMUTEX hFastMtx) RT_NOEXCEPT;
/** @} */

/** @name Spin mutex (a critical section on the heap, no nesting).
 * @{ */
typedef struct RTSEMSPINMUTEXINTERNAL *RTSEMSPINMUTEX;
typedef RTSEMSPINMUTEX *PRTSEMSPINMUTEX;
#define NIL_RTSEMSPINMUTEX              ((RTSEMSPINMUTEX)0)
#define RTSEMSPINMUTEX_FLAGS_IRQ_SAFE   UINT32_C(0x00000001)
#define RTSEMSPINMUTEX_FLAGS_VALID_MASK UINT32_C(0x00000001)

RTDECL(int)  RTSemSpinMutexCreate(PRTSEMSPINMUTEX phSpinMtx, uint32_t fFlags) RT_NOEXCEPT;
RTDECL(int)  RTSemSpinMutexDestroy(RTSEMSPINMUTEX hSpinMtx) RT_NOEXCEPT;
RTDECL(int)  RTSemSpinMutexRequest(RTSEMSPINMUTEX hSpinMtx) RT_NOEXCEPT;
/* A status that reports failure means the caller does not hold the mutex and must neither enter
   the guarded section nor call release. */
RTDECL(int)  RTSemSpinMutexTryRequest(RTSEMSPINMUTEX hSpinMtx) RT_NOEXCEPT;
RTDECL(int)  RTSemSpinMutexRelease(RTSEMSPINMUTEX hSpinMtx) RT_NOEXCEPT;
/** @} */

/** @name Read/write semaphore.
 * @{ */
typedef struct RTSEMRWINTERNAL *RTSEMRW;
typedef RTSEMRW *PRTSEMRW;
#define NIL_RTSEMRW                     ((RTSEMRW)0)
#define RTSEMRW_FLAGS_NO_LOCK_VAL       UINT32_C(0x00000001)
#define RTSEMRW_FLAGS_VALID_MASK        UINT32_C(0x00000001)

RTDECL(int)      RTSemRWCreate(PRTSEMRW phRWSem) RT_NOEXCEPT;
RTDECL(int)      RTSemRWCreateEx(PRTSEMRW phRWSem, uint32_t fFlags, RTLOCKVALCLASS hClass, uint32_t uSubClass,
                                 const char *pszNameFmt, ...) RT_NOEXCEPT;
RTDECL(int)      RTSemRWDestroy(RTSEMRW hRWSem) RT_NOEXCEPT;
RTDECL(int)      RTSemRWRequestRead(RTSEMRW hRWSem, RTMSINTERVAL cMillies) RT_NOEXCEPT;
RTDECL(int)      RTSemRWRequestReadNoResume(RTSEMRW hRWSem, RTMSINTERVAL cMillies) RT_NOEXCEPT;
RTDECL(int)      RTSemRWRequestReadDebug(RTSEMRW hRWSem, RTMSINTERVAL cMillies, RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(int)      RTSemRWRequestReadNoResumeDebug(RTSEMRW hRWSem, RTMSINTERVAL cMillies, RTHCUINTPTR uId,
                                                 RT_SRC_POS_DECL) RT_NOEXCEPT;
/* Read and write access have separate release calls, so the caller must remember which kind it was
   granted and give back that same kind. */
RTDECL(int)      RTSemRWReleaseRead(RTSEMRW hRWSem) RT_NOEXCEPT;
RTDECL(int)      RTSemRWRequestWrite(RTSEMRW hRWSem, RTMSINTERVAL cMillies) RT_NOEXCEPT;
RTDECL(int)      RTSemRWRequestWriteNoResume(RTSEMRW hRWSem, RTMSINTERVAL cMillies) RT_NOEXCEPT;
RTDECL(int)      RTSemRWRequestWriteDebug(RTSEMRW hRWSem, RTMSINTERVAL cMillies, RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(int)      RTSemRWRequestWriteNoResumeDebug(RTSEMRW hRWSem, RTMSINTERVAL cMillies, RTHCUINTPTR uId,
                                                  RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(int)      RTSemRWReleaseWrite(RTSEMRW hRWSem) RT_NOEXCEPT;
RTDECL(bool)     RTSemRWIsWriteOwner(RTSEMRW hRWSem) RT_NOEXCEPT;
RTDECL(bool)     RTSemRWIsReadOwner(RTSEMRW hRWSem, bool fWannaHear) RT_NOEXCEPT;
RTDECL(uint32_t) RTSemRWGetWriteRecursion(RTSEMRW hRWSem) RT_NOEXCEPT;
RTDECL(uint32_t) RTSemRWGetWriterReadRecursion(RTSEMRW hRWSem) RT_NOEXCEPT;
/* Other threads may start or finish reading right after the count is taken, so it suits assertions
   and diagnostics better than locking decisions. */
RTDECL(uint32_t) RTSemRWGetReadCount(RTSEMRW hRWSem) RT_NOEXCEPT;
RTDECL(uint32_t) RTSemRWSetSubClass(RTSEMRW hRWSem, uint32_t uSubClass) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* NELK_SEMAPHORE_H */
