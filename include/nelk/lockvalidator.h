/*
 * The lock validator: records that a caller's own locks embed (exclusive,
 * shared, shared-owner and recursion records), lock classes with their
 * learned and declared order, and the checks a lock makes when it is taken,
 * nested, released or signalled: locking order, recursion, release order,
 * ownership, permitted signallers and deadlocks.  Violations are reported as
 * assertion-style complaints (silent while the quiet switch is on) and
 * answered with the VERR_SEM_LV_ statuses.
 *
 * The runtime's own locks do not call the validator; their validator
 * arguments are accepted and ignored.
 */
#ifndef NELK_LOCKVALIDATOR_H
#define NELK_LOCKVALIDATOR_H

#include <nelk/types.h>
#include <nelk/thread.h>

RT_C_DECLS_BEGIN

/** Lock class handle; NIL_RTLOCKVALCLASS is the nil class. */
typedef struct RTLOCKVALCLASSINT *RTLOCKVALCLASS;
typedef RTLOCKVALCLASS *PRTLOCKVALCLASS;
#ifndef NIL_RTLOCKVALCLASS
# define NIL_RTLOCKVALCLASS             ((RTLOCKVALCLASS)0)
#endif

/** @name Sub-class numbers.
 * @{ */
#define RTLOCKVAL_SUB_CLASS_INVALID     UINT32_C(0)
#ifndef RTLOCKVAL_SUB_CLASS_NONE
# define RTLOCKVAL_SUB_CLASS_NONE       UINT32_C(1)
#endif
#define RTLOCKVAL_SUB_CLASS_ANY         UINT32_C(2)
/** The first caller-defined sub-class. */
#define RTLOCKVAL_SUB_CLASS_USER        UINT32_C(16)
/** @} */

/** Where a class was created or a lock was taken. */
typedef struct RTLOCKVALSRCPOS
{
    /** Source file name, or null. */
    const char                 *pszFile;
    /** Function name, or null. */
    const char                 *pszFunction;
    /** Identifier: the creating functions store their caller's return address. */
    RTHCUINTPTR                 uId;
    /** Line number. */
    uint32_t                    uLine;
} RTLOCKVALSRCPOS;
typedef RTLOCKVALSRCPOS *PRTLOCKVALSRCPOS;
typedef const RTLOCKVALSRCPOS *PCRTLOCKVALSRCPOS;

/** @name Record magics.
 * @{ */
#define RTLOCKVALRECEXCL_MAGIC          UINT32_C(0x18990422)
#define RTLOCKVALRECEXCL_MAGIC_DEAD     UINT32_C(0x19770702)
#define RTLOCKVALRECSHRD_MAGIC          UINT32_C(0x19150808)
#define RTLOCKVALRECSHRD_MAGIC_DEAD     UINT32_C(0x19940115)
#define RTLOCKVALRECSHRDOWN_MAGIC       UINT32_C(0x19201009)
#define RTLOCKVALRECSHRDOWN_MAGIC_DEAD  UINT32_C(0x19760509)
#define RTLOCKVALRECNEST_MAGIC          UINT32_C(0x19071123)
#define RTLOCKVALCLASS_MAGIC            UINT32_C(0x18750605)
#define RTLOCKVALCLASS_MAGIC_DEAD       UINT32_C(0x19550812)
/** @} */

typedef union RTLOCKVALRECUNION *PRTLOCKVALRECUNION;

/** What every record begins with. */
typedef struct RTLOCKVALRECCORE
{
    uint32_t volatile           u32Magic;
} RTLOCKVALRECCORE;
typedef RTLOCKVALRECCORE *PRTLOCKVALRECCORE;

/** Exclusive record. */
typedef struct RTLOCKVALRECEXCL
{
    uint32_t volatile           u32Magic;
    bool                        fEnabled;
    uint8_t                     afReserved[3];
    /** Where the current owner first acquired the lock. */
    RTLOCKVALSRCPOS             SrcPos;
    /** The owner; NIL_RTTHREAD while nobody owns the lock. */
    RTTHREAD volatile           hThread;
    /** The entry below this one on the owner's lock stack. */
    PRTLOCKVALRECUNION volatile pDown;
    uint32_t volatile           cRecursion;
    uint32_t volatile           uSubClass;
    /** The class (one reference held), or nil. */
    RTLOCKVALCLASS              hClass;
    /** The lock this record belongs to (only printed and returned). */
    void                       *hLock;
    /** The shared record of the same lock, or null. */
    PRTLOCKVALRECUNION volatile pSibling;
    char                        szName[40];
} RTLOCKVALRECEXCL;
typedef RTLOCKVALRECEXCL *PRTLOCKVALRECEXCL;

/** Shared-owner record: one per thread that owns a shared record. */
typedef struct RTLOCKVALRECSHRDOWN
{
    uint32_t volatile           u32Magic;
    uint16_t volatile           cRecursion;
    /** One of the owning thread's pool entries rather than a heap block. */
    bool                        fStaticAlloc;
    /** 1 from allocation until the record is freed. */
    uint8_t volatile            fInUse;
    RTTHREAD volatile           hThread;
    PRTLOCKVALRECUNION volatile pDown;
    /** The shared record this owner belongs to. */
    struct RTLOCKVALRECSHRD    *pSharedRec;
    /** Where the first acquisition was made. */
    RTLOCKVALSRCPOS             SrcPos;
} RTLOCKVALRECSHRDOWN;
typedef RTLOCKVALRECSHRDOWN *PRTLOCKVALRECSHRDOWN;

/** Shared record. */
typedef struct RTLOCKVALRECSHRD
{
    uint32_t volatile           u32Magic;
    uint32_t volatile           uSubClass;
    RTLOCKVALCLASS              hClass;
    void                       *hLock;
    /** The exclusive record of the same lock, or null. */
    PRTLOCKVALRECUNION volatile pSibling;
    /** Owners listed (raised before a slot is taken, lowered after one is freed). */
    uint32_t volatile           cEntries;
    uint32_t                    uReserved;
    /** Slots in the owner table. */
    uint32_t volatile           cAllocated;
    /** Taken while the owner table is replaced or freed. */
    bool volatile               fReallocating;
    bool                        fEnabled;
    /** The owners are the threads allowed to signal (an event). */
    bool                        fSignaller;
    bool                        fReserved;
    /** The owner table; a null slot is free. */
    PRTLOCKVALRECSHRDOWN volatile * volatile papOwners;
    char                        szName[40];
    /** Replaced owner tables, kept (chained through their first word) until the record is deleted,
     *  because the lock-free deadlock search may still read them. */
    void * volatile             pRetiredTables;
    /** Heap owner records given back, kept for reuse until the record is deleted, for the same reason. */
    PRTLOCKVALRECSHRDOWN volatile pFreeOwners;
} RTLOCKVALRECSHRD;
typedef RTLOCKVALRECSHRD *PRTLOCKVALRECSHRD;

/** Recursion record: one per nested acquisition. */
typedef struct RTLOCKVALRECNEST
{
    uint32_t volatile           u32Magic;
    /** The repeated record's recursion count when this entry was pushed. */
    uint32_t volatile           cRecursion;
    PRTLOCKVALRECUNION volatile pDown;
    /** The repeated record: an exclusive or a shared-owner record. */
    PRTLOCKVALRECUNION volatile pRec;
    /** Free-list link. */
    struct RTLOCKVALRECNEST    *pNextFree;
    RTLOCKVALSRCPOS             SrcPos;
} RTLOCKVALRECNEST;
typedef RTLOCKVALRECNEST *PRTLOCKVALRECNEST;

/** Any record, told apart by its magic. */
typedef union RTLOCKVALRECUNION
{
    RTLOCKVALRECCORE            Core;
    RTLOCKVALRECEXCL            Excl;
    RTLOCKVALRECSHRD            Shared;
    RTLOCKVALRECSHRDOWN         ShrdOwner;
    RTLOCKVALRECNEST            Nest;
} RTLOCKVALRECUNION;


/** @name Switches.
 * @{ */
RTDECL(bool) RTLockValidatorSetEnabled(bool fEnabled) RT_NOEXCEPT;
RTDECL(bool) RTLockValidatorIsEnabled(void) RT_NOEXCEPT;
RTDECL(bool) RTLockValidatorSetQuiet(bool fQuiet) RT_NOEXCEPT;
RTDECL(bool) RTLockValidatorIsQuiet(void) RT_NOEXCEPT;
RTDECL(bool) RTLockValidatorSetMayPanic(bool fMayPanic) RT_NOEXCEPT;
RTDECL(bool) RTLockValidatorMayPanic(void) RT_NOEXCEPT;
/** @} */

/** @name Classes.
 * @{ */
RTDECL(int)  RTLockValidatorClassCreateExV(PRTLOCKVALCLASS phClass, PCRTLOCKVALSRCPOS pSrcPos, bool fAutodidact,
                                           bool fRecursionOk, bool fStrictReleaseOrder, RTMSINTERVAL cMsMinDeadlock,
                                           RTMSINTERVAL cMsMinOrder, const char *pszNameFmt, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorClassCreateEx(PRTLOCKVALCLASS phClass, PCRTLOCKVALSRCPOS pSrcPos, bool fAutodidact,
                                          bool fRecursionOk, bool fStrictReleaseOrder, RTMSINTERVAL cMsMinDeadlock,
                                          RTMSINTERVAL cMsMinOrder, const char *pszNameFmt, ...) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorClassCreate(PRTLOCKVALCLASS phClass, bool fAutodidact, RT_SRC_POS_DECL,
                                        const char *pszNameFmt, ...) RT_NOEXCEPT;
RTDECL(RTLOCKVALCLASS) RTLockValidatorClassCreateUnique(RT_SRC_POS_DECL, const char *pszNameFmt, ...) RT_NOEXCEPT;
RTDECL(RTLOCKVALCLASS) RTLockValidatorClassFindForSrcPos(PRTLOCKVALSRCPOS pSrcPos) RT_NOEXCEPT;
RTDECL(RTLOCKVALCLASS) RTLockValidatorClassForSrcPos(RT_SRC_POS_DECL, const char *pszNameFmt, ...) RT_NOEXCEPT;
RTDECL(uint32_t) RTLockValidatorClassRetain(RTLOCKVALCLASS hClass) RT_NOEXCEPT;
RTDECL(uint32_t) RTLockValidatorClassRelease(RTLOCKVALCLASS hClass) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorClassAddPriorClass(RTLOCKVALCLASS hClass, RTLOCKVALCLASS hPriorClass) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorClassEnforceStrictReleaseOrder(RTLOCKVALCLASS hClass, bool fEnabled) RT_NOEXCEPT;
/** @} */

/** @name Exclusive records.
 * @{ */
RTDECL(void) RTLockValidatorRecExclInit(PRTLOCKVALRECEXCL pRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                        bool fEnabled, const char *pszNameFmt, ...) RT_NOEXCEPT;
RTDECL(void) RTLockValidatorRecExclInitV(PRTLOCKVALRECEXCL pRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                         bool fEnabled, const char *pszNameFmt, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorRecExclCreate(PRTLOCKVALRECEXCL *ppRec, RTLOCKVALCLASS hClass, uint32_t uSubClass,
                                          void *hLock, bool fEnabled, const char *pszNameFmt, ...) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorRecExclCreateV(PRTLOCKVALRECEXCL *ppRec, RTLOCKVALCLASS hClass, uint32_t uSubClass,
                                           void *hLock, bool fEnabled, const char *pszNameFmt, va_list va) RT_NOEXCEPT;
RTDECL(void) RTLockValidatorRecExclDelete(PRTLOCKVALRECEXCL pRec) RT_NOEXCEPT;
RTDECL(void) RTLockValidatorRecExclDestroy(PRTLOCKVALRECEXCL *ppRec) RT_NOEXCEPT;
RTDECL(uint32_t) RTLockValidatorRecExclSetSubClass(PRTLOCKVALRECEXCL pRec, uint32_t uSubClass) RT_NOEXCEPT;
RTDECL(void) RTLockValidatorRecExclSetOwner(PRTLOCKVALRECEXCL pRec, RTTHREAD hThreadSelf, PCRTLOCKVALSRCPOS pSrcPos,
                                            bool fFirstRecursion) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorRecExclReleaseOwner(PRTLOCKVALRECEXCL pRec, bool fFinalRecursion) RT_NOEXCEPT;
RTDECL(void) RTLockValidatorRecExclReleaseOwnerUnchecked(PRTLOCKVALRECEXCL pRec) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorRecExclRecursion(PRTLOCKVALRECEXCL pRec, PCRTLOCKVALSRCPOS pSrcPos) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorRecExclUnwind(PRTLOCKVALRECEXCL pRec) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorRecExclRecursionMixed(PRTLOCKVALRECEXCL pRec, PRTLOCKVALRECCORE pRecMixed,
                                                  PCRTLOCKVALSRCPOS pSrcPos) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorRecExclUnwindMixed(PRTLOCKVALRECEXCL pRec, PRTLOCKVALRECCORE pRecMixed) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorRecExclCheckOrder(PRTLOCKVALRECEXCL pRec, RTTHREAD hThreadSelf, PCRTLOCKVALSRCPOS pSrcPos,
                                              RTMSINTERVAL cMillies) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorRecExclCheckBlocking(PRTLOCKVALRECEXCL pRec, RTTHREAD hThreadSelf, PCRTLOCKVALSRCPOS pSrcPos,
                                                 bool fRecursiveOk, RTMSINTERVAL cMillies, RTTHREADSTATE enmSleepState,
                                                 bool fReallySleeping) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorRecExclCheckOrderAndBlocking(PRTLOCKVALRECEXCL pRec, RTTHREAD hThreadSelf,
                                                         PCRTLOCKVALSRCPOS pSrcPos, bool fRecursiveOk,
                                                         RTMSINTERVAL cMillies, RTTHREADSTATE enmSleepState,
                                                         bool fReallySleeping) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorRecMakeSiblings(PRTLOCKVALRECCORE pRec1, PRTLOCKVALRECCORE pRec2) RT_NOEXCEPT;
/** @} */

/** @name Shared records.
 * @{ */
RTDECL(void) RTLockValidatorRecSharedInit(PRTLOCKVALRECSHRD pRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                          bool fSignaller, bool fEnabled, const char *pszNameFmt, ...) RT_NOEXCEPT;
RTDECL(void) RTLockValidatorRecSharedInitV(PRTLOCKVALRECSHRD pRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                           bool fSignaller, bool fEnabled, const char *pszNameFmt, va_list va) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorRecSharedCreate(PRTLOCKVALRECSHRD *ppRec, RTLOCKVALCLASS hClass, uint32_t uSubClass,
                                            void *hLock, bool fSignaller, bool fEnabled,
                                            const char *pszNameFmt, ...) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorRecSharedCreateV(PRTLOCKVALRECSHRD *ppRec, RTLOCKVALCLASS hClass, uint32_t uSubClass,
                                             void *hLock, bool fSignaller, bool fEnabled,
                                             const char *pszNameFmt, va_list va) RT_NOEXCEPT;
RTDECL(void) RTLockValidatorRecSharedDelete(PRTLOCKVALRECSHRD pRec) RT_NOEXCEPT;
RTDECL(void) RTLockValidatorRecSharedDestroy(PRTLOCKVALRECSHRD *ppRec) RT_NOEXCEPT;
RTDECL(uint32_t) RTLockValidatorRecSharedSetSubClass(PRTLOCKVALRECSHRD pRec, uint32_t uSubClass) RT_NOEXCEPT;
RTDECL(void) RTLockValidatorRecSharedAddOwner(PRTLOCKVALRECSHRD pRec, RTTHREAD hThread, PCRTLOCKVALSRCPOS pSrcPos) RT_NOEXCEPT;
RTDECL(void) RTLockValidatorRecSharedRemoveOwner(PRTLOCKVALRECSHRD pRec, RTTHREAD hThread) RT_NOEXCEPT;
RTDECL(bool) RTLockValidatorRecSharedIsOwner(PRTLOCKVALRECSHRD pRec, RTTHREAD hThread) RT_NOEXCEPT;
RTDECL(void) RTLockValidatorRecSharedResetOwner(PRTLOCKVALRECSHRD pRec, RTTHREAD hThread, PCRTLOCKVALSRCPOS pSrcPos) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorRecSharedCheckOrder(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf, PCRTLOCKVALSRCPOS pSrcPos,
                                                RTMSINTERVAL cMillies) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorRecSharedCheckBlocking(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf, PCRTLOCKVALSRCPOS pSrcPos,
                                                   bool fRecursiveOk, RTMSINTERVAL cMillies, RTTHREADSTATE enmSleepState,
                                                   bool fReallySleeping) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorRecSharedCheckOrderAndBlocking(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf,
                                                           PCRTLOCKVALSRCPOS pSrcPos, bool fRecursiveOk,
                                                           RTMSINTERVAL cMillies, RTTHREADSTATE enmSleepState,
                                                           bool fReallySleeping) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorRecSharedCheckAndRelease(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf) RT_NOEXCEPT;
RTDECL(int)  RTLockValidatorRecSharedCheckSignaller(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf) RT_NOEXCEPT;
/** @} */

/** @name Thread queries and lock counters.
 * @{ */
RTDECL(void *)  RTLockValidatorQueryBlocking(RTTHREAD hThread) RT_NOEXCEPT;
RTDECL(bool)    RTLockValidatorIsBlockedThreadInValidator(RTTHREAD hThread) RT_NOEXCEPT;
RTDECL(bool)    RTLockValidatorHoldsLocksInClass(RTTHREAD hCurrentThread, RTLOCKVALCLASS hClass) RT_NOEXCEPT;
RTDECL(bool)    RTLockValidatorHoldsLocksInSubClass(RTTHREAD hCurrentThread, RTLOCKVALCLASS hClass,
                                                    uint32_t uSubClass) RT_NOEXCEPT;
RTDECL(int32_t) RTLockValidatorWriteLockGetCount(RTTHREAD Thread) RT_NOEXCEPT;
RTDECL(void)    RTLockValidatorWriteLockInc(RTTHREAD Thread) RT_NOEXCEPT;
RTDECL(void)    RTLockValidatorWriteLockDec(RTTHREAD Thread) RT_NOEXCEPT;
RTDECL(int32_t) RTLockValidatorReadLockGetCount(RTTHREAD Thread) RT_NOEXCEPT;
RTDECL(void)    RTLockValidatorReadLockInc(RTTHREAD Thread) RT_NOEXCEPT;
RTDECL(void)    RTLockValidatorReadLockDec(RTTHREAD Thread) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* NELK_LOCKVALIDATOR_H */
