/*
 * The thread record (RTTHREADINT) and the calls between the portable thread
 * layer (common/misc/thread.cpp: records, registry, states, creation,
 * adoption, waiting) and its native half (r3/win/thread-win.cpp: the self
 * slot, starting native threads, priorities, naming, detach).
 *
 * The record's LockValidator member holds the lock validator's per-thread
 * data; the thread layer reads the waited-on record and its wait state
 * (RTThreadUnblocked) and calls the validator around a record's life.
 */
#ifndef RT_INTERNAL_THREAD_H
#define RT_INTERNAL_THREAD_H

#include <nelk/thread.h>
#include <nelk/avl.h>
#include <nelk/semaphore.h>
#include <nelk/lockvalidator.h>

RT_C_DECLS_BEGIN

/** RTTHREADINT::u32Magic while the record lives, and once it is destroyed. */
#define RTTHREADINT_MAGIC           UINT32_C(0x18740529)
#define RTTHREADINT_MAGIC_DEAD      UINT32_C(0x19360614)

/** @name Internal flags (RTTHREADINT::fIntFlags).
 * @{ */
#define RTTHREADINT_FLAGS_ALIEN         UINT32_C(0x00000001)
#define RTTHREADINT_FLAGS_TERMINATED    UINT32_C(0x00000002)
#define RTTHREADINT_FLAGS_IN_TREE       UINT32_C(0x00000004)
#define RTTHREADINT_FLAGS_MAIN          UINT32_C(0x00000008)
/** @} */

/** The lock validator's per-thread data. */
typedef struct RTLOCKVALPERTHREAD
{
    /** Where the thread last entered a blocking check. */
    RTLOCKVALSRCPOS                 SrcPos;
    /** The newest entry of the thread's lock stack, or null. */
    PRTLOCKVALRECUNION volatile     pStackTop;
    /** Recursion records that may be reused, linked through their free-list links. */
    PRTLOCKVALRECNEST volatile      pFreeNestRecs;
    /** The record the thread is blocking on (or about to), or null. */
    PRTLOCKVALRECUNION volatile     pRec;
    /** The thread state the blocking check set. */
    RTTHREADSTATE volatile          enmRecState;
    /** Set while a blocking check of this thread runs. */
    bool volatile                   fInValidator;
    int32_t volatile                cWriteLocks;
    int32_t volatile                cReadLocks;
    /** Bit i set: pool entry i of aShrdOwners is free. */
    uint32_t volatile               bmFreeShrdOwners;
    /** The thread's own pool of shared-owner records. */
    RTLOCKVALRECSHRDOWN             aShrdOwners[32];
} RTLOCKVALPERTHREAD;

/** The thread record. */
typedef struct RTTHREADINT
{
    /** Registry node; its key is the native thread id (0 until registered). */
    AVLUINTPTRNODECORE          Core;
    uint32_t volatile           u32Magic;
    uint32_t volatile           cRefs;
    RTTHREADSTATE volatile      enmState;
    bool volatile               fReallySleeping;
    /** The Win32 thread handle as an integer; -1 when there is none (adopted threads). */
    intptr_t                    hThread;
    RTSEMEVENTMULTI             EventUser;
    RTSEMEVENTMULTI             EventTerminated;
    RTTHREADTYPE                enmType;
    /** Creation flags (RTTHREADFLAGS_WAITABLE). */
    uint32_t volatile           fFlags;
    /** RTTHREADINT_FLAGS_XXX. */
    uint32_t volatile           fIntFlags;
    /** VERR_PROCESS_RUNNING until the thread function returns, then its result. */
    int32_t volatile            rc;
    PFNRTTHREAD                 pfnThread;
    void                       *pvUser;
    size_t                      cbStack;
    RTLOCKVALPERTHREAD          LockValidator;
    char                        szName[RTTHREAD_NAME_LEN];
} RTTHREADINT;
typedef RTTHREADINT *PRTTHREADINT;

/** The process priority (1 to 5) the layer records; 1 at load.  Read by RTProcGetPriority. */
extern DECLHIDDEN(uint32_t volatile) g_enmProcessPriority;

/** @name Portable half (thread.cpp).
 * @{ */
DECLHIDDEN(int)          rtThreadLayerInit(void) RT_NOEXCEPT;
DECLHIDDEN(int)          rtThreadApplyProcPriority(uint32_t enmPriority) RT_NOEXCEPT;
DECLHIDDEN(int)          rtThreadRunEntry(PRTTHREADINT pThread, RTNATIVETHREAD hNativeSelf) RT_NOEXCEPT;
DECLHIDDEN(void)         rtThreadMarkTerminated(PRTTHREADINT pThread, int rc) RT_NOEXCEPT;
DECLHIDDEN(PRTTHREADINT) rtThreadRetainValid(RTTHREAD hThread) RT_NOEXCEPT;
/**
 * Gives up the waiter's reference of a waitable thread that nobody will wait
 * for (a worker that ends on its own once its owner has gone); its record is
 * then freed when the thread ends.  Nothing happens after a wait took it.
 */
DECLHIDDEN(void)         rtThreadDropWaitable(RTTHREAD hThread) RT_NOEXCEPT;
DECLHIDDEN(uint32_t)     rtThreadRecordRelease(PRTTHREADINT pThread) RT_NOEXCEPT;
DECLHIDDEN(void)         rtThreadNativeLeaveUnobtrusive(void) RT_NOEXCEPT;
/** @} */

/** @name The lock validator's calls around a thread record's life (lockvalidator.cpp).
 * @{ */
DECLHIDDEN(void)         rtLockValidatorInitThread(RTLOCKVALPERTHREAD *pPerThread) RT_NOEXCEPT;
DECLHIDDEN(void)         rtLockValidatorDeleteThread(RTLOCKVALPERTHREAD *pPerThread) RT_NOEXCEPT;
DECLHIDDEN(void)         rtLockValidatorTeardownEnter(void) RT_NOEXCEPT;
DECLHIDDEN(void)         rtLockValidatorTeardownLeave(void) RT_NOEXCEPT;
/** @} */

/** @name Native half (thread-win.cpp).
 * @{ */
DECLHIDDEN(int)          rtThreadNativeSetup(void) RT_NOEXCEPT;
DECLHIDDEN(int)          rtThreadNativeAttachSelf(PRTTHREADINT pThread) RT_NOEXCEPT;
DECLHIDDEN(int)          rtThreadNativeStart(PRTTHREADINT pThread, RTNATIVETHREAD *pNativeThread) RT_NOEXCEPT;
DECLHIDDEN(int)          rtThreadNativeApplyPriority(PRTTHREADINT pThread, RTTHREADTYPE enmType) RT_NOEXCEPT;
DECLHIDDEN(void)         rtThreadNativeClose(PRTTHREADINT pThread) RT_NOEXCEPT;
DECLHIDDEN(void)         rtThreadNativeOnDetach(void) RT_NOEXCEPT;
DECLHIDDEN(void)         rtThreadNativeNameForDebugger(RTNATIVETHREAD hNativeThread, const char *pszName) RT_NOEXCEPT;
/** The Win32 priority the native table gives a thread type (0 to 11); 0 for other values. */
DECLHIDDEN(int)          rtThreadNativeTypeToPriority(RTTHREADTYPE enmType) RT_NOEXCEPT;
/**
 * How a thread's COM and OLE initialisations are balanced at its end: the
 * OleUninitialize and CoUninitialize calls owed for the given counts (both 0
 * when the counts are implausible).
 */
DECLHIDDEN(void)         rtThreadNativeComOleBalanceCalls(uint32_t cComInits, uint32_t cOleInits,
                                                          uint32_t *pcOleUninits, uint32_t *pcCoUninits) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* RT_INTERNAL_THREAD_H */
