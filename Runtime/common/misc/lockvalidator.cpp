/*
 * The lock validator: switches and one-time set-up, lock classes with their
 * prior-class lists and the locking-order check, exclusive and recursion
 * records with the per-thread lock stack, shared records with their owner
 * tables, deadlock detection, and the text of every report.
 *
 * The validator keeps no lock inside the records.  Prior lists are written
 * under the teaching critical section and read without a lock; the class
 * tree is guarded by a read/write semaphore; owner tables are walked inside
 * the crossroads lock's east-west direction and replaced or freed inside its
 * north-south direction, which the thread layer also takes around the
 * destruction of a thread record.  None of these three objects calls the
 * validator.  Lock stacks are changed by the thread they belong to and read
 * by anyone, so every link is written atomically and every reader
 * re-validates the pointers and magics it meets.  Deadlock detection reads
 * everything without a lock; replaced owner tables and given-back heap owner
 * records therefore stay with their shared record until it is deleted.
 */
#include <nelk/lockvalidator.h>

#include <nelk/assert.h>
#include <nelk/avl.h>
#include <nelk/critsect.h>
#include <nelk/env.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/semaphore.h>
#include <nelk/spinlock.h>
#include <nelk/strbase.h>
#include <nelk/strformat.h>
#include <nelk/thread.h>

#include "internal/lockvalidator.h"
#include "internal/thread.h"

#include <string.h>


/*
 * Deadlock detection stack.
 */
typedef struct RTLOCKVALDDENTRY
{
    // Record this step went through. Its owner is the thread stored in the next entry up, not the
    // one stored in this entry.
    PRTLOCKVALRECUNION              pRec;
    // Slot of the owner table that was followed, so that a backtrack can resume at the slot after
    // it and the report can name the owner. UINT32_MAX for an exclusive record, which has a single
    // owner.
    uint32_t                        iEntry;
    // The sleep state pThread had when its wait was read. The verification compares it again, and
    // any difference means the chain has moved on.
    RTTHREADSTATE                   enmState;
    // The thread that waits at this step. It is nil in entry 0, where the waiting thread is the
    // searcher itself, which is why the verification starts at index 1.
    PRTTHREADINT                    pThread;
    // The record pThread's wait names, while pRec may be that record's sibling. It is needed to
    // verify the wait and to stop the sibling walk from going round in circles.
    PRTLOCKVALRECUNION              pFirstSibling;
} RTLOCKVALDDENTRY;

typedef struct RTLOCKVALDDSTACK
{
    // Number of entries in use. The structure is an uninitialised local of the detection, so every
    // search sets this to 0 before it reads any entry.
    uint32_t                        c;
    RTLOCKVALDDENTRY                a[RTLOCKVALDD_STACK_ENTRIES];
} RTLOCKVALDDSTACK;
typedef RTLOCKVALDDSTACK *PRTLOCKVALDDSTACK;


/*
 * Globals.
 */

/** Serialises teaching. */
DECLHIDDEN(RTCRITSECT)          g_LockValClassTeachCS;
/** The class tree and the semaphore guarding it. */
static AVLLU32TREE              g_LockValClassTree = NULL;
// Nil until the set-up has published the semaphore. Users load it once into a local, so that the
// request and the release use the same handle even if the set-up finishes between the two.
static RTSEMRW volatile         g_hLockValClassTreeRWLock = NIL_RTSEMRW;
/** The crossroads lock: east-west for table walks, north-south for replacing and freeing. */
static RTSEMXROADS volatile     g_hLockValidatorXRoads = NIL_RTSEMXROADS;
/** Set-up busy flag. */
static uint32_t volatile        g_fLockValSetupBusy = 0;
/** Counters behind the anonymous names. */
static uint32_t volatile        g_cLockValAnonClasses = 0;
static uint32_t volatile        g_cLockValAnonExcl = 0;
static uint32_t volatile        g_cLockValAnonShrd = 0;
/** The switches. */
static bool volatile            g_fLockValidatorEnabled = true;
// Starts as true, so by default a violation produces no text. The status codes are returned all
// the same.
static bool volatile            g_fLockValidatorQuiet = true;
static bool volatile            g_fLockValidatorMayPanic = false;
// Turns the status of wrong locking and release orders into success while the report is still
// produced. Here it is changed by the set-up alone, from the environment.
static bool volatile            g_fLockValSoftWrongOrder = false;
/** Whether the too-small detection stack has been reported. */
static bool volatile            g_fLockValDdOverflowReported = false;
/** Guards the kept heap owner records of all shared records (a rare path). */
static bool volatile            g_fLockValKeepLock = false;
/** How many teardown sections this thread entered through the crossroads lock (they may nest). */
static __thread uint32_t        g_cLockValTeardownEntered = 0;


/*
 * Atomic helpers.
 */

/* The uncontended enter and leave of a validated lock run through a handful
   of small steps; these keep the common case in one body and the rare paths
   (complaints, teaching, list walks) out of it. */
#define LV_FORCE_INLINE     inline __attribute__((always_inline))
#define LV_NOINLINE         __attribute__((noinline))

// The acquire load pairs with the release in lvStore. A reader that sees a new pointer or magic
// also sees the fields written before it, which the lock-free walks in this code depend on.
template<typename T> static inline T lvLoad(T const volatile &rField)
{
    return __atomic_load_n(&rField, __ATOMIC_ACQUIRE);
}

// Release store: everything the thread wrote earlier becomes visible no later than this value.
// That is why the initialisers store the magic last and a stack push stores the top last.
template<typename T> static inline void lvStore(T volatile &rField, T Value)
{
    __atomic_store_n(&rField, Value, __ATOMIC_RELEASE);
}

template<typename T> static inline T lvXchg(T volatile &rField, T Value)
{
    return __atomic_exchange_n(&rField, Value, __ATOMIC_ACQ_REL);
}

// Mind the argument order, the new value comes before the expected old one. Old is taken by value
// because the builtin overwrites its expected operand on failure, so the caller's value stays as
// it was and only success or failure is reported.
template<typename T> static inline bool lvCmpXchg(T volatile &rField, T New, T Old)
{
    return __atomic_compare_exchange_n(&rField, &Old, New, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// Reads through the pointer without testing it, so callers check RT_VALID_PTR first unless they
// already know the record.
static inline uint32_t lvMagic(PRTLOCKVALRECUNION pRec)
{
    return lvLoad(pRec->Core.u32Magic);
}

static inline bool lvIsThreadLive(PRTTHREADINT pThread)
{
    // The answer holds for the moment of the load and takes no reference. A caller that needs the
    // thread record to stay has to retain it, as the query functions do with rtThreadRetainValid.
    return RT_VALID_PTR(pThread) && lvLoad(pThread->u32Magic) == RTTHREADINT_MAGIC;
}

static inline bool lvIsClassLive(PRTLOCKVALCLASSINT pClass)
{
    return RT_VALID_PTR(pClass) && lvLoad(pClass->u32Magic) == RTLOCKVALCLASS_MAGIC;
}

static inline bool lvIsRecExcl(PRTLOCKVALRECUNION pRec)
{
    return RT_VALID_PTR(pRec) && lvMagic(pRec) == RTLOCKVALRECEXCL_MAGIC;
}

static inline bool lvIsRecShared(PRTLOCKVALRECUNION pRec)
{
    return RT_VALID_PTR(pRec) && lvMagic(pRec) == RTLOCKVALRECSHRD_MAGIC;
}

/** Whether a thread state counts as blocked for the deadlock search. */
static inline bool lvIsBlocked(PRTTHREADINT pThread, RTTHREADSTATE enmState, PRTTHREADINT pThreadSelf)
{
    // The searching thread counts as blocked whatever its state is. rtLockValidatorBlockingMark
    // lets an initializing or terminated thread keep that state, and the cycle back to it must
    // close without depending on the state being a sleeping one.
    return RTTHREAD_IS_SLEEPING(enmState) || pThread == pThreadSelf;
}

/** Whether a sub-class value may be set (none, any, or caller-defined). */
static inline bool lvIsValidSubClass(uint32_t uSubClass)
{
    return uSubClass == RTLOCKVAL_SUB_CLASS_NONE || uSubClass == RTLOCKVAL_SUB_CLASS_ANY
        || uSubClass >= RTLOCKVAL_SUB_CLASS_USER;
}

// Copies the string pointers and not the text, so the strings have to outlive the record. A null
// source clears all four fields. Each field is stored atomically by itself, so a report running at
// the same time can show a mix of two positions but no torn pointer.
static inline void lvSrcPosCopy(PRTLOCKVALSRCPOS pDst, PCRTLOCKVALSRCPOS pSrc)
{
    if (pSrc)
    {
        __atomic_store_n(&pDst->pszFile, pSrc->pszFile, __ATOMIC_RELAXED);
        __atomic_store_n(&pDst->pszFunction, pSrc->pszFunction, __ATOMIC_RELAXED);
        __atomic_store_n(&pDst->uId, pSrc->uId, __ATOMIC_RELAXED);
        __atomic_store_n(&pDst->uLine, pSrc->uLine, __ATOMIC_RELAXED);
    }
    else
    {
        __atomic_store_n(&pDst->pszFile, (const char *)NULL, __ATOMIC_RELAXED);
        __atomic_store_n(&pDst->pszFunction, (const char *)NULL, __ATOMIC_RELAXED);
        __atomic_store_n(&pDst->uId, (RTHCUINTPTR)0, __ATOMIC_RELAXED);
        __atomic_store_n(&pDst->uLine, (uint32_t)0, __ATOMIC_RELAXED);
    }
}


/*
 * The crossroads discipline.  Each enter returns the handle it used so that
 * the matching leave uses the same one even when the set-up publishes the
 * lock in between.
 */

static RTSEMXROADS lvDetectionEnter(void)
{
    RTSEMXROADS hXRoads = lvLoad(g_hLockValidatorXRoads);
    if (hXRoads != NIL_RTSEMXROADS)
        RTSemXRoadsEWEnter(hXRoads);
    return hXRoads;
}

static void lvDetectionLeave(RTSEMXROADS hXRoads)
{
    if (hXRoads != NIL_RTSEMXROADS)
        RTSemXRoadsEWLeave(hXRoads);
}

static RTSEMXROADS lvDestructEnter(void)
{
    RTSEMXROADS hXRoads = lvLoad(g_hLockValidatorXRoads);
    if (hXRoads != NIL_RTSEMXROADS)
        RTSemXRoadsNSEnter(hXRoads);
    return hXRoads;
}

static void lvDestructLeave(RTSEMXROADS hXRoads)
{
    if (hXRoads != NIL_RTSEMXROADS)
        RTSemXRoadsNSLeave(hXRoads);
}

/** Lets every walker that might still see a block leave before it is freed. */
static void lvDestructPassThrough(void)
{
    // The enter runs first and its handle goes straight into the leave, so nothing is held
    // afterwards. The block must already be out of reach before this call, since a walker that
    // enters later is not waited for. With the lock still nil nothing is waited for at all.
    lvDestructLeave(lvDestructEnter());
}


/*
 * One-time set-up.
 */

static void rtLockValidatorLazyInit(void)
{
    // The flag admits one thread. Another caller that arrives meanwhile returns at once without
    // waiting, which is why every user loads the handle or magic again after the call and copes
    // with finding it still nil.
    uint32_t uExpected = 0;
    if (!__atomic_compare_exchange_n(&g_fLockValSetupBusy, &uExpected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return;

    // Each object is tested before it is made, so a later run creates just what is still absent.
    // The no-validation flags here and on the semaphore below keep the validator from being called
    // for its own locks.
    if (lvLoad(g_LockValClassTeachCS.u32Magic) != RTCRITSECT_MAGIC)
        RTCritSectInitEx(&g_LockValClassTeachCS, RTCRITSECT_FLAGS_NO_LOCK_VAL, NIL_RTLOCKVALCLASS,
                         RTLOCKVAL_SUB_CLASS_ANY, "RTLockVal-Teach");

    if (lvLoad(g_hLockValClassTreeRWLock) == NIL_RTSEMRW)
    {
        // Created into a local and then published with one exchange, so other threads see either
        // nil or a finished semaphore. A failed creation leaves the global nil for the next run to
        // try again.
        RTSEMRW hSemRW;
        if (RT_SUCCESS(RTSemRWCreateEx(&hSemRW, RTSEMRW_FLAGS_NO_LOCK_VAL, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUB_CLASS_ANY,
                                       "RTLockVal-Tree")))
            (void)lvXchg(g_hLockValClassTreeRWLock, hSemRW);
    }

    if (lvLoad(g_hLockValidatorXRoads) == NIL_RTSEMXROADS)
    {
        RTSEMXROADS hXRoads;
        if (RT_SUCCESS(RTSemXRoadsCreate(&hXRoads)))
            (void)lvXchg(g_hLockValidatorXRoads, hXRoads);
    }

    // Only the existence of a variable counts, not its value. The pairs are applied in order, so
    // the later one wins when both are set: ENABLED together with DISABLED ends disabled, and
    // NOT_QUIET together with QUIET ends quiet. Every run of the set-up applies them again, over
    // whatever the setter functions stored before.
    if (RTEnvExist("NELK_LOCK_VALIDATOR_ENABLED"))
        (void)lvXchg(g_fLockValidatorEnabled, true);
    if (RTEnvExist("NELK_LOCK_VALIDATOR_DISABLED"))
        (void)lvXchg(g_fLockValidatorEnabled, false);
    if (RTEnvExist("NELK_LOCK_VALIDATOR_MAY_PANIC"))
        (void)lvXchg(g_fLockValidatorMayPanic, true);
    if (RTEnvExist("NELK_LOCK_VALIDATOR_MAY_NOT_PANIC"))
        (void)lvXchg(g_fLockValidatorMayPanic, false);
    if (RTEnvExist("NELK_LOCK_VALIDATOR_NOT_QUIET"))
        (void)lvXchg(g_fLockValidatorQuiet, false);
    if (RTEnvExist("NELK_LOCK_VALIDATOR_QUIET"))
        (void)lvXchg(g_fLockValidatorQuiet, true);
    if (RTEnvExist("NELK_LOCK_VALIDATOR_STRICT_ORDER"))
        (void)lvXchg(g_fLockValSoftWrongOrder, false);
    if (RTEnvExist("NELK_LOCK_VALIDATOR_SOFT_ORDER"))
        (void)lvXchg(g_fLockValSoftWrongOrder, true);

    // Opens the gate again instead of marking the set-up as done. An object that could not be
    // created this time therefore gets another chance on a later call.
    lvStore(g_fLockValSetupBusy, (uint32_t)0);
}


/*
 * Switches.
 */

RTDECL(bool) RTLockValidatorSetEnabled(bool fEnabled) RT_NOEXCEPT
{
    // The switch is read when a record is initialised and its value is kept in the record.
    // Changing it affects records made afterwards, while existing ones go on as they were. The
    // previous value is returned so that a caller can put it back.
    return lvXchg(g_fLockValidatorEnabled, fEnabled);
}

RTDECL(bool) RTLockValidatorIsEnabled(void) RT_NOEXCEPT
{
    return lvLoad(g_fLockValidatorEnabled);
}

RTDECL(bool) RTLockValidatorSetQuiet(bool fQuiet) RT_NOEXCEPT
{
    // Returns the previous setting, which lets a caller silence an expected violation and restore
    // the switch afterwards. The checks still run and still return their errors while quiet is on.
    return lvXchg(g_fLockValidatorQuiet, fQuiet);
}

RTDECL(bool) RTLockValidatorIsQuiet(void) RT_NOEXCEPT
{
    return lvLoad(g_fLockValidatorQuiet);
}

RTDECL(bool) RTLockValidatorSetMayPanic(bool fMayPanic) RT_NOEXCEPT
{
    return lvXchg(g_fLockValidatorMayPanic, fMayPanic);
}

RTDECL(bool) RTLockValidatorMayPanic(void) RT_NOEXCEPT
{
    return lvLoad(g_fLockValidatorMayPanic);
}

static inline bool lvIsQuiet(void)
{
    return lvLoad(g_fLockValidatorQuiet);
}

/** The status of an order violation: success with soft order. */
static inline int lvWrongOrderStatus(int rcStrict)
{
    // With soft order the callers see success and carry on, so a release in the wrong order is
    // reported and then carried out. Other violations, such as deadlocks and refused nesting, do
    // not pass through here and stay errors.
    return lvLoad(g_fLockValSoftWrongOrder) ? VINF_SUCCESS : rcStrict;
}


/*
 * Source positions.
 */

static uint32_t rtLockValidatorSrcPosHash(PCRTLOCKVALSRCPOS pSrcPos)
{
    if ((!pSrcPos->pszFile && !pSrcPos->pszFunction) || pSrcPos->uLine == 0)
        return (uint32_t)pSrcPos->uId;
    uint32_t uHash = 0;
    for (const char *psz = pSrcPos->pszFile; psz && *psz; psz++)
        uHash = uHash * 65599 + (uint8_t)*psz;
    for (const char *psz = pSrcPos->pszFunction; psz && *psz; psz++)
        uHash = uHash * 65599 + (uint8_t)*psz;
    return uHash + pSrcPos->uLine;
}

static int rtLockValidatorSrcPosCompare(PCRTLOCKVALSRCPOS pSrcPos1, PCRTLOCKVALSRCPOS pSrcPos2)
{
    // The line goes first because it is the cheapest field and the one most likely to differ. The
    // result is 0 only when line, file, function and uId all agree, so one source line reached
    // from two call addresses can have two classes.
    if (pSrcPos1->uLine != pSrcPos2->uLine)
        return pSrcPos1->uLine < pSrcPos2->uLine ? -1 : 1;
    int iDiff = RTStrCmp(pSrcPos1->pszFile, pSrcPos2->pszFile);
    if (iDiff != 0)
        return iDiff;
    iDiff = RTStrCmp(pSrcPos1->pszFunction, pSrcPos2->pszFunction);
    if (iDiff != 0)
        return iDiff;
    if (pSrcPos1->uId != pSrcPos2->uId)
        return pSrcPos1->uId < pSrcPos2->uId ? -1 : 1;
    return 0;
}


/*
 * Report pieces.
 */

static const char *lvThreadName(PRTTHREADINT pThread)
{
    // The tests go from the pointer to the magic, as each one reads further into the record than
    // the last. The returned text may lie inside the thread record itself, so it has to be used at
    // once and not stored.
    if (!pThread)
        return "<NIL>";
    if (!RT_VALID_PTR(pThread))
        return "<INVALID>";
    if (lvLoad(pThread->u32Magic) != RTTHREADINT_MAGIC)
        return "<BAD-THREAD-MAGIC>";
    return pThread->szName;
}

static const char *lvHeaderThreadName(PRTTHREADINT pThread)
{
    // Leaves the magic unread, unlike lvThreadName. The header then still names a thread whose
    // record is already being torn down, as in the complaint about a thread that ends while owning
    // locks.
    return RT_VALID_PTR(pThread) ? pThread->szName : "<NIL>";
}

static const char *lvClassName(PRTLOCKVALCLASSINT pClass)
{
    if (!pClass)
        return "<nil-class>";
    if (!RT_VALID_PTR(pClass))
        return "<bad-class-ptr>";
    if (lvLoad(pClass->u32Magic) != RTLOCKVALCLASS_MAGIC)
        return "<bad-class-magic>";
    if (!pClass->pszName)
        return "<no-class-name>";
    return pClass->pszName;
}

static const char *lvSubClassText(uint32_t uSubClass, char *pszBuf, size_t cbBuf, bool fHex)
{
    // The two special values return constant text and leave the buffer untouched, so callers must
    // use the returned pointer and not pszBuf. A caller-defined 255 prints as ff with fHex, the
    // form of the lock lines, and as 255 without it, the form of the class lines.
    if (uSubClass == RTLOCKVAL_SUB_CLASS_NONE)
        return "none";
    if (uSubClass == RTLOCKVAL_SUB_CLASS_ANY)
        return "any";
    if (uSubClass < RTLOCKVAL_SUB_CLASS_USER)
        RTStrPrintf(pszBuf, cbBuf, "invl-%u", uSubClass);
    else
        RTStrPrintf(pszBuf, cbBuf, fHex ? "%x" : "%u", uSubClass);
    return pszBuf;
}

/** The sub-class of a stack entry or record. */
static uint32_t rtLockValidatorStackGetSubClass(PRTLOCKVALRECUNION pRec)
{
    if (!RT_VALID_PTR(pRec))
        return RTLOCKVAL_SUB_CLASS_NONE;
    switch (lvMagic(pRec))
    {
        case RTLOCKVALRECEXCL_MAGIC:
            return lvLoad(pRec->Excl.uSubClass);
        case RTLOCKVALRECSHRD_MAGIC:
            return lvLoad(pRec->Shared.uSubClass);
        case RTLOCKVALRECSHRDOWN_MAGIC:
        {
            // An owner record carries no sub-class of its own and borrows the one of its shared
            // record. When that record is gone the answer is none.
            PRTLOCKVALRECUNION pShared = (PRTLOCKVALRECUNION)lvLoad(pRec->ShrdOwner.pSharedRec);
            if (lvIsRecShared(pShared))
                return lvLoad(pShared->Shared.uSubClass);
            break;
        }
        case RTLOCKVALRECNEST_MAGIC:
        {
            // Follows a recursion entry one step to the real record. A target that is a recursion
            // entry too is refused, so damaged links cannot make this function call itself without
            // end.
            PRTLOCKVALRECUNION pReal = lvLoad(pRec->Nest.pRec);
            if (RT_VALID_PTR(pReal) && lvMagic(pReal) != RTLOCKVALRECNEST_MAGIC)
                return rtLockValidatorStackGetSubClass(pReal);
            break;
        }
        default:
            break;
    }
    return RTLOCKVAL_SUB_CLASS_NONE;
}

/** The below link of a stack entry, or null for a record that has none. */
static PRTLOCKVALRECUNION volatile *lvDownPtr(PRTLOCKVALRECUNION pRec)
{
    // A plain shared record has no link because threads stand on a stack through their owner
    // records. Deleted records match no case either, so every walk built on this function ends
    // when it meets one. The record pointer has to be valid already.
    switch (lvMagic(pRec))
    {
        case RTLOCKVALRECEXCL_MAGIC:    return &pRec->Excl.pDown;
        case RTLOCKVALRECSHRDOWN_MAGIC: return &pRec->ShrdOwner.pDown;
        case RTLOCKVALRECNEST_MAGIC:    return &pRec->Nest.pDown;
        default:                        return NULL;
    }
}

/** Prints one record in its form. */
static void rtLockValComplainAboutLock(const char *pszPrefix, PRTLOCKVALRECUNION pRec, const char *pszSuffix)
{
    if (!RT_VALID_PTR(pRec))
        return;
    char szSub[32];
#define LV_FMT_EXCL   "%s%p %s own=%s r=%u cls=%s/%s pos={%Rbn(%u) %Rfn %p} [x%s]%s"
#define LV_FMT_SHRD   "%ss %p %s srec=%p cls=%s/%s [s%s]%s"
#define LV_FMT_OWNER  "%s%p %s own=%s r=%u cls=%s/%s pos={%Rbn(%u) %Rfn %p} [o%s]%s"
#define LV_FMT_BADOWN "%sbad srec=%p trec=%p own=%s r=%u pos={%Rbn(%u) %Rfn %p} [x%s]%s"
    switch (lvMagic(pRec))
    {
        case RTLOCKVALRECEXCL_MAGIC:
            // The entry of the first take prints r=1 whatever the record's present count is. Each
            // nested take normally has its own entry on the stack, and that one prints its own
            // number.
            RTAssertMsg2AddWeak(LV_FMT_EXCL, pszPrefix, pRec->Excl.hLock, pRec->Excl.szName,
                                lvThreadName(lvLoad(pRec->Excl.hThread)), 1u, lvClassName(pRec->Excl.hClass),
                                lvSubClassText(lvLoad(pRec->Excl.uSubClass), szSub, sizeof(szSub), true),
                                pRec->Excl.SrcPos.pszFile, pRec->Excl.SrcPos.uLine, pRec->Excl.SrcPos.pszFunction,
                                (void *)pRec->Excl.SrcPos.uId, "", pszSuffix);
            break;

        case RTLOCKVALRECSHRD_MAGIC:
            RTAssertMsg2AddWeak(LV_FMT_SHRD, pszPrefix, pRec->Shared.hLock, pRec->Shared.szName, pRec,
                                lvClassName(pRec->Shared.hClass),
                                lvSubClassText(lvLoad(pRec->Shared.uSubClass), szSub, sizeof(szSub), true), "",
                                pszSuffix);
            break;

        case RTLOCKVALRECSHRDOWN_MAGIC:
        {
            // Name and class come from the shared record, the thread and position from the owner
            // record. If the shared record is no longer live its fields are not read, and the bad
            // form prints the two pointers instead.
            PRTLOCKVALRECSHRD pShared = lvLoad(pRec->ShrdOwner.pSharedRec);
            if (lvIsRecShared((PRTLOCKVALRECUNION)pShared))
                RTAssertMsg2AddWeak(LV_FMT_OWNER, pszPrefix, pShared->hLock, pShared->szName,
                                    lvThreadName(lvLoad(pRec->ShrdOwner.hThread)), 1u, lvClassName(pShared->hClass),
                                    lvSubClassText(lvLoad(pShared->uSubClass), szSub, sizeof(szSub), true),
                                    pRec->ShrdOwner.SrcPos.pszFile, pRec->ShrdOwner.SrcPos.uLine,
                                    pRec->ShrdOwner.SrcPos.pszFunction, (void *)pRec->ShrdOwner.SrcPos.uId, "",
                                    pszSuffix);
            else
                RTAssertMsg2AddWeak(LV_FMT_BADOWN, pszPrefix, pShared, pRec,
                                    lvThreadName(lvLoad(pRec->ShrdOwner.hThread)), 1u, pRec->ShrdOwner.SrcPos.pszFile,
                                    pRec->ShrdOwner.SrcPos.uLine, pRec->ShrdOwner.SrcPos.pszFunction,
                                    (void *)pRec->ShrdOwner.SrcPos.uId, "", pszSuffix);
            break;
        }

        case RTLOCKVALRECNEST_MAGIC:
        {
            PRTLOCKVALRECUNION pReal = lvLoad(pRec->Nest.pRec);
            uint32_t const     cRecursion = lvLoad(pRec->Nest.cRecursion);
            PCRTLOCKVALSRCPOS  pPos = &pRec->Nest.SrcPos;
            // The magic of the real record is read once and then compared, so all branches judge
            // the same value even if the record is deleted meanwhile. Lock, owner and class come
            // from the real record, the count and position from the recursion entry, and "/r"
            // marks the line as a repeat.
            uint32_t const     uMagicReal = RT_VALID_PTR(pReal) ? lvMagic(pReal) : 0;
            if (uMagicReal == RTLOCKVALRECEXCL_MAGIC)
                RTAssertMsg2AddWeak(LV_FMT_EXCL, pszPrefix, pReal->Excl.hLock, pReal->Excl.szName,
                                    lvThreadName(lvLoad(pReal->Excl.hThread)), cRecursion,
                                    lvClassName(pReal->Excl.hClass),
                                    lvSubClassText(lvLoad(pReal->Excl.uSubClass), szSub, sizeof(szSub), true),
                                    pPos->pszFile, pPos->uLine, pPos->pszFunction, (void *)pPos->uId, "/r", pszSuffix);
            else if (uMagicReal == RTLOCKVALRECSHRD_MAGIC)
                RTAssertMsg2AddWeak(LV_FMT_SHRD, pszPrefix, pReal->Shared.hLock, pReal->Shared.szName, pReal,
                                    lvClassName(pReal->Shared.hClass),
                                    lvSubClassText(lvLoad(pReal->Shared.uSubClass), szSub, sizeof(szSub), true), "/r",
                                    pszSuffix);
            else if (uMagicReal == RTLOCKVALRECSHRDOWN_MAGIC)
            {
                PRTLOCKVALRECSHRD pShared = lvLoad(pReal->ShrdOwner.pSharedRec);
                if (lvIsRecShared((PRTLOCKVALRECUNION)pShared))
                    RTAssertMsg2AddWeak(LV_FMT_OWNER, pszPrefix, pShared->hLock, pShared->szName,
                                        lvThreadName(lvLoad(pReal->ShrdOwner.hThread)), cRecursion,
                                        lvClassName(pShared->hClass),
                                        lvSubClassText(lvLoad(pShared->uSubClass), szSub, sizeof(szSub), true),
                                        pPos->pszFile, pPos->uLine, pPos->pszFunction, (void *)pPos->uId, "/r",
                                        pszSuffix);
                else
                    RTAssertMsg2AddWeak(LV_FMT_BADOWN, pszPrefix, pShared, pReal,
                                        lvThreadName(lvLoad(pReal->ShrdOwner.hThread)), cRecursion, pPos->pszFile,
                                        pPos->uLine, pPos->pszFunction, (void *)pPos->uId, "/r", pszSuffix);
            }
            else
                RTAssertMsg2AddWeak("%sbad rrec=%p nrec=%p r=%u pos={%Rbn(%u) %Rfn %p}%s", pszPrefix, pReal, pRec,
                                    cRecursion, pPos->pszFile, pPos->uLine, pPos->pszFunction, (void *)pPos->uId,
                                    pszSuffix);
            break;
        }

        default:
            RTAssertMsg2AddWeak("%spRec=%p u32Magic=%#x (bad)%s", pszPrefix, pRec, lvMagic(pRec), pszSuffix);
            break;
    }
#undef LV_FMT_EXCL
#undef LV_FMT_SHRD
#undef LV_FMT_OWNER
#undef LV_FMT_BADOWN
}

/** The number of entries on a thread's lock stack. */
static uint32_t rtLockValidatorStackDepth(PRTTHREADINT pThread)
{
    // Stops at the first record without a below link and does not count it. For another thread's
    // stack the number is a snapshot, since that thread may push and pop while it is being
    // counted.
    uint32_t cEntries = 0;
    PRTLOCKVALRECUNION pCur = lvLoad(pThread->LockValidator.pStackTop);
    while (RT_VALID_PTR(pCur))
    {
        PRTLOCKVALRECUNION volatile *ppDown = lvDownPtr(pCur);
        if (!ppDown)
            break;
        cEntries++;
        pCur = lvLoad(*ppDown);
    }
    return cEntries;
}

static void rtLockValComplainAboutLockStack(PRTTHREADINT pThread, unsigned cchIndent, uint32_t cMinFrames,
                                            PRTLOCKVALRECUNION pHighlightRec)
{
    // A live thread is required because its name and stack are read. The callers pass a minimum of
    // 0 to print even an empty stack, 1 to leave an empty one out, and 2 in the deadlock chain,
    // where the single lock of a one-entry stack has just been printed.
    if (!lvIsThreadLive(pThread))
        return;
    uint32_t const cEntries = rtLockValidatorStackDepth(pThread);
    if (cEntries < cMinFrames)
        return;
    RTAssertMsg2AddWeak("%*s---- start of lock stack for %p %s - %u entr%s ----\n", cchIndent, "", pThread,
                        pThread->szName, cEntries, cEntries == 1 ? "y" : "ies");
    // The loop below ends on null alone, unlike the count above. A damaged pointer therefore
    // reaches the body and shows up as a bad stack frame instead of silently cutting the listing
    // short.
    PRTLOCKVALRECUNION pCur = lvLoad(pThread->LockValidator.pStackTop);
    for (uint32_t i = 0; pCur; i++)
    {
        char szPrefix[80];
        RTStrPrintf(szPrefix, sizeof(szPrefix), "%*s#%02u: ", cchIndent, "", i);
        rtLockValComplainAboutLock(szPrefix, pCur, pCur == pHighlightRec ? " (*)\n" : "\n");
        PRTLOCKVALRECUNION volatile *ppDown = RT_VALID_PTR(pCur) ? lvDownPtr(pCur) : NULL;
        if (!ppDown)
        {
            RTAssertMsg2AddWeak("%*s<bad stack frame>\n", cchIndent, "");
            break;
        }
        pCur = lvLoad(*ppDown);
    }
    RTAssertMsg2AddWeak("%*s---- end of lock stack ----\n", cchIndent, "");
}

/** The complaint header. */
static void rtLockValComplainFirst(const char *pszWhat, PCRTLOCKVALSRCPOS pSrcPos, PRTTHREADINT pThreadSelf,
                                   PRTLOCKVALRECUNION pRec, bool fDumpStack)
{
    // Quiet is tested here because the lock and stack printers do not test it themselves. A caller
    // that adds pieces of its own after this header has to make the same test.
    if (lvIsQuiet())
        return;
    RTAssertMsg1Weak("RTLockValidator", pSrcPos ? pSrcPos->uLine : 0, pSrcPos ? pSrcPos->pszFile : NULL,
                     pSrcPos ? pSrcPos->pszFunction : NULL);
    // The first and second message start a new report and the later pieces append to it with
    // RTAssertMsg2AddWeak. The header therefore has to come before any lock, class or stack text.
    if (pSrcPos && pSrcPos->uId)
        RTAssertMsg2Weak("%s  [uId=%p  thrd=%s]\n", pszWhat, (void *)pSrcPos->uId, lvHeaderThreadName(pThreadSelf));
    else
        RTAssertMsg2Weak("%s  [thrd=%s]\n", pszWhat, lvHeaderThreadName(pThreadSelf));
    // A null record prints no line here. The deadlock report uses that when the record is already
    // entry 0 of its chain.
    rtLockValComplainAboutLock("Lock: ", pRec, "\n");
    if (fDumpStack)
        rtLockValComplainAboutLockStack(pThreadSelf, 0, 1, pRec);
}

/** The bare header followed by a "Lock: " line and the thread's stack with that entry marked. */
static void rtLockValComplainBare(const char *pszWhat, PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec)
{
    if (lvIsQuiet())
        return;
    RTAssertMsg1Weak("RTLockValidator", 0, NULL, NULL);
    RTAssertMsg2Weak("%s  [thrd=%s]\n", pszWhat, lvHeaderThreadName(pThread));
    rtLockValComplainAboutLock("Lock: ", pRec, "\n");
    rtLockValComplainAboutLockStack(pThread, 0, 1, pRec);
}

/** After a complaint: the may-panic switch is consulted, but no complaint ever stops the process. */
static void rtLockValComplainPanic(void)
{
    (void)lvLoad(g_fLockValidatorMayPanic);
}

static void rtLockValComplainAboutClass(const char *pszPrefix, PRTLOCKVALCLASSINT pClass, uint32_t uSubClass)
{
    if (lvIsQuiet())
        return;
    char szSub[32];
    if (!RT_VALID_PTR(pClass))
    {
        RTAssertMsg2AddWeak("%sbad class=%p sub-class=%s\n", pszPrefix, pClass,
                            lvSubClassText(uSubClass, szSub, sizeof(szSub), false));
        return;
    }
    if (lvLoad(pClass->u32Magic) != RTLOCKVALCLASS_MAGIC)
    {
        RTAssertMsg2AddWeak("%sbad class=%p magic=%#x sub-class=%s\n", pszPrefix, pClass, lvLoad(pClass->u32Magic),
                            lvSubClassText(uSubClass, szSub, sizeof(szSub), false));
        return;
    }
    RTAssertMsg2AddWeak("%sclass=%p %s created={%Rbn(%u) %Rfn %p} sub-class=%s\n", pszPrefix, pClass, pClass->pszName,
                        pClass->CreatePos.pszFile, pClass->CreatePos.uLine, pClass->CreatePos.pszFunction,
                        (void *)pClass->CreatePos.uId, lvSubClassText(uSubClass, szSub, sizeof(szSub), false));

    // Counts slots across all chunks, empty ones included, so the printed number is the position
    // in the list. cPrinted counts the printed lines separately, to put the "Prior:" label on the
    // first one and to notice an empty list.
    uint32_t i = 0;
    uint32_t cPrinted = 0;
    for (PRTLOCKVALCLASSREFCHUNK pChunk = &pClass->PriorLocks; pChunk; pChunk = lvLoad(pChunk->pNext))
        for (unsigned j = 0; j < RT_ELEMENTS(pChunk->aRefs); j++, i++)
        {
            PRTLOCKVALCLASSINT pPrior = lvLoad(pChunk->aRefs[j].hClass);
            if (pPrior)
            {
                uint32_t const cLookups = lvLoad(pChunk->aRefs[j].cLookups);
                RTAssertMsg2AddWeak("%s%s #%02u: %s, %s, %u lookup%s\n", pszPrefix, cPrinted == 0 ? "Prior:" : "      ",
                                    i, lvClassName(pPrior),
                                    lvLoad(pChunk->aRefs[j].fAutodidacticism) ? "autodidactic" : "manually    ",
                                    cLookups, cLookups == 1 ? "" : "s");
                cPrinted++;
            }
        }
    if (!cPrinted)
        RTAssertMsg2AddWeak("%sPrior: none\n", pszPrefix);
}

/** The wrong-order report; returns the order status. */
static int rtLockValComplainWrongOrder(const char *pszWhat, PCRTLOCKVALSRCPOS pSrcPos, PRTTHREADINT pThreadSelf,
                                       PRTLOCKVALRECUNION pRec, PRTLOCKVALRECUNION pBadRec, PRTLOCKVALCLASSINT pClass,
                                       PRTLOCKVALCLASSINT pBadClass)
{
    if (!lvIsQuiet())
    {
        // The stack is left out of the header because it follows at the end of this report, where
        // the conflicting entry is marked and not the lock being taken.
        rtLockValComplainFirst(pszWhat, pSrcPos, pThreadSelf, pRec, false);
        rtLockValComplainAboutLock("Other lock:   ", pBadRec, "\n");
        rtLockValComplainAboutClass("My class:    ", pClass, rtLockValidatorStackGetSubClass(pRec));
        rtLockValComplainAboutClass("Other class: ", pBadClass, rtLockValidatorStackGetSubClass(pBadRec));
        rtLockValComplainAboutLockStack(pThreadSelf, 0, 0, pBadRec);
        rtLockValComplainPanic();
    }
    // The status is worked out whether or not any text was produced, so quiet mode changes nothing
    // for the caller.
    return lvWrongOrderStatus(VERR_SEM_LV_WRONG_ORDER);
}


/*
 * Classes.
 */

/** Takes a reference (the retain steps that also run inline for records and prior lists). */
static uint32_t rtLockValidatorClassRetain(PRTLOCKVALCLASSINT pClass)
{
    // A class from RTLockValidatorClassCreateUnique starts with one reference and the donate flag
    // set. Its first retain goes from 1 to 2, finds the flag, and steps back to 1, so the first
    // record takes over the creator's reference. The exchange clears the flag, so this happens
    // once.
    uint32_t cRefs = __atomic_add_fetch(&pClass->cRefs, 1, __ATOMIC_ACQ_REL);
    // Above the limit the count is put back to the limit instead of running towards a wrap.
    // rtLockValidatorClassRelease keeps a count that stands at the limit there, so such a class is
    // not destroyed any more.
    if (cRefs > RTLOCKVALCLASS_MAX_REFS)
        lvStore(pClass->cRefs, RTLOCKVALCLASS_MAX_REFS);
    else if (cRefs == 2 && lvXchg(pClass->fDonateRefToNextRetainer, false))
        cRefs = __atomic_sub_fetch(&pClass->cRefs, 1, __ATOMIC_ACQ_REL);
    return cRefs;
}

/** The class of a handle with a reference taken, or nil for anything but a live class. */
static PRTLOCKVALCLASSINT rtLockValidatorClassValidateAndRetain(RTLOCKVALCLASS hClass)
{
    PRTLOCKVALCLASSINT pClass = hClass;
    if (!lvIsClassLive(pClass))
        return NULL;
    rtLockValidatorClassRetain(pClass);
    return pClass;
}

static void rtLockValidatorClassDestroy(PRTLOCKVALCLASSINT pClass)
{
    // The tree node is part of the class and the tree holds no reference for it. A class in the
    // tree therefore stays allocated and live with a count of 0, and
    // RTLockValidatorClassFindForSrcPos can hand it out again.
    if (lvLoad(pClass->fInTree))
        return;
    // The magic goes first, so that handle checks refuse the class before its references are given
    // back and its memory is freed.
    lvStore(pClass->u32Magic, RTLOCKVALCLASS_MAGIC_DEAD);
    PRTLOCKVALCLASSREFCHUNK pChunk = &pClass->PriorLocks;
    while (pChunk)
    {
        for (unsigned i = 0; i < RT_ELEMENTS(pChunk->aRefs); i++)
        {
            // Taking the pointer out with an exchange gives each reference back once. Releasing a
            // prior class can destroy that class in turn, which repeats this work one level
            // deeper.
            PRTLOCKVALCLASSINT pPrior = lvXchg(pChunk->aRefs[i].hClass, (PRTLOCKVALCLASSINT)NULL);
            if (pPrior)
                RTLockValidatorClassRelease(pPrior);
        }
        PRTLOCKVALCLASSREFCHUNK pNext = lvLoad(pChunk->pNext);
        // The first chunk is a member of the class and goes with it. The later ones were allocated
        // by rtLockValidatorClassAddPriorClass and are freed one by one, after their next link has
        // been read.
        if (pChunk != &pClass->PriorLocks)
            RTMemFree(pChunk);
        pChunk = pNext;
    }
    RTMemFree(pClass);
}

static uint32_t rtLockValidatorClassRelease(PRTLOCKVALCLASSINT pClass)
{
    uint32_t cRefs = __atomic_sub_fetch(&pClass->cRefs, 1, __ATOMIC_ACQ_REL);
    // True when the count stood at the limit before this release. With a limit of M the
    // subtraction gives M - 1, M - 1 + 1 equals M, and the count is set back to M. The true number
    // of users is unknown by then, so it must not fall any further.
    if (cRefs + 1 == RTLOCKVALCLASS_MAX_REFS)
    {
        lvStore(pClass->cRefs, RTLOCKVALCLASS_MAX_REFS);
        return RTLOCKVALCLASS_MAX_REFS;
    }
    if (cRefs == 0)
        rtLockValidatorClassDestroy(pClass);
    return cRefs;
}

RTDECL(int) RTLockValidatorClassCreateExV(PRTLOCKVALCLASS phClass, PCRTLOCKVALSRCPOS pSrcPos, bool fAutodidact,
                                          bool fRecursionOk, bool fStrictReleaseOrder, RTMSINTERVAL cMsMinDeadlock,
                                          RTMSINTERVAL cMsMinOrder, const char *pszNameFmt, va_list va) RT_NOEXCEPT
{
    // The name is built in a fixed buffer first, because its length is needed for the allocation.
    // Longer names are cut to RTLOCKVALCLASS_NAME_SIZE - 1 characters, and a null or empty format
    // gives a numbered anonymous name.
    char szName[RTLOCKVALCLASS_NAME_SIZE];
    if (pszNameFmt && *pszNameFmt)
    {
        va_list vaCopy;
        va_copy(vaCopy, va);
        RTStrPrintfV(szName, sizeof(szName), pszNameFmt, vaCopy);
        va_end(vaCopy);
    }
    else
        RTStrPrintf(szName, sizeof(szName), "anon-%u", __atomic_fetch_add(&g_cLockValAnonClasses, 1, __ATOMIC_ACQ_REL));

    // Class and strings share one block, so a single free releases everything. Name "db", file
    // "a.c" and function "f" need 3 + 4 + 2 = 9 extra bytes and start at offsets 0, 3 and 7 behind
    // the structure. A null file or function takes no space and stays null in CreatePos.
    size_t const cbName = strlen(szName) + 1;
    size_t const cbFile = pSrcPos->pszFile ? strlen(pSrcPos->pszFile) + 1 : 0;
    size_t const cbFunction = pSrcPos->pszFunction ? strlen(pSrcPos->pszFunction) + 1 : 0;
    PRTLOCKVALCLASSINT pThis = (PRTLOCKVALCLASSINT)RTMemAllocVarTag(sizeof(*pThis) + cbName + cbFile + cbFunction,
                                                                    "lockvalidator.cpp");
    if (!pThis)
        return VERR_NO_MEMORY;
    memset(pThis, 0, sizeof(*pThis));
    pThis->Core.Key                 = rtLockValidatorSrcPosHash(pSrcPos);
    pThis->u32Magic                 = RTLOCKVALCLASS_MAGIC;
    // This one reference belongs to the caller. The class is not in the tree yet, so dropping the
    // reference destroys it.
    pThis->cRefs                    = 1;
    pThis->fAutodidact              = fAutodidact;
    pThis->fRecursionOk             = fRecursionOk;
    pThis->fStrictReleaseOrder      = fStrictReleaseOrder;
    pThis->fInTree                  = false;
    pThis->fDonateRefToNextRetainer = false;
    pThis->cMsMinDeadlock           = cMsMinDeadlock;
    pThis->cMsMinOrder              = cMsMinOrder;

    // The strings are copied here, in contrast to lvSrcPosCopy, so the caller's position need not
    // outlive the call. The copy order has to match the sizes summed up above.
    char *pszDst = (char *)(pThis + 1);
    memcpy(pszDst, szName, cbName);
    pThis->pszName = pszDst;
    pszDst += cbName;
    if (cbFile)
    {
        memcpy(pszDst, pSrcPos->pszFile, cbFile);
        pThis->CreatePos.pszFile = pszDst;
        pszDst += cbFile;
    }
    if (cbFunction)
    {
        memcpy(pszDst, pSrcPos->pszFunction, cbFunction);
        pThis->CreatePos.pszFunction = pszDst;
    }
    pThis->CreatePos.uId   = pSrcPos->uId;
    pThis->CreatePos.uLine = pSrcPos->uLine;

    *phClass = pThis;
    return VINF_SUCCESS;
}

RTDECL(int) RTLockValidatorClassCreateEx(PRTLOCKVALCLASS phClass, PCRTLOCKVALSRCPOS pSrcPos, bool fAutodidact,
                                         bool fRecursionOk, bool fStrictReleaseOrder, RTMSINTERVAL cMsMinDeadlock,
                                         RTMSINTERVAL cMsMinOrder, const char *pszNameFmt, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszNameFmt);
    int rc = RTLockValidatorClassCreateExV(phClass, pSrcPos, fAutodidact, fRecursionOk, fStrictReleaseOrder,
                                           cMsMinDeadlock, cMsMinOrder, pszNameFmt, va);
    va_end(va);
    return rc;
}

RTDECL(int) RTLockValidatorClassCreate(PRTLOCKVALCLASS phClass, bool fAutodidact, RT_SRC_POS_DECL,
                                       const char *pszNameFmt, ...) RT_NOEXCEPT
{
    // The return address becomes the uId, which tells apart callers that pass the same file,
    // function and line. It has to be taken in this function, as in the callee it would point back
    // into this one.
    RTLOCKVALSRCPOS SrcPos = { pszFile, pszFunction, (RTHCUINTPTR)__builtin_return_address(0), iLine };
    va_list va;
    va_start(va, pszNameFmt);
    // The two thresholds of 1 ms leave polling attempts unchecked: a wait of 0 ms is below 1 and
    // skips the order and deadlock checks, while 1 ms or more gets both.
    int rc = RTLockValidatorClassCreateExV(phClass, &SrcPos, fAutodidact, true /*fRecursionOk*/,
                                           false /*fStrictReleaseOrder*/, 1, 1, pszNameFmt, va);
    va_end(va);
    return rc;
}

RTDECL(RTLOCKVALCLASS) RTLockValidatorClassCreateUnique(RT_SRC_POS_DECL, const char *pszNameFmt, ...) RT_NOEXCEPT
{
    RTLOCKVALSRCPOS SrcPos = { pszFile, pszFunction, (RTHCUINTPTR)__builtin_return_address(0), iLine };
    RTLOCKVALCLASS hClass = NIL_RTLOCKVALCLASS;
    va_list va;
    va_start(va, pszNameFmt);
    int rc = RTLockValidatorClassCreateExV(&hClass, &SrcPos, true /*fAutodidact*/, true /*fRecursionOk*/,
                                           false /*fStrictReleaseOrder*/, 1, 1, pszNameFmt, va);
    va_end(va);
    if (RT_FAILURE(rc))
        return NIL_RTLOCKVALCLASS;
    // Set before the handle is returned, so no other thread can retain the class without seeing
    // the flag. The caller hands the class to one record and does not release it, because that
    // record's retain takes over the reference made here.
    lvStore(hClass->fDonateRefToNextRetainer, true);
    return hClass;
}

RTDECL(RTLOCKVALCLASS) RTLockValidatorClassFindForSrcPos(PRTLOCKVALSRCPOS pSrcPos) RT_NOEXCEPT
{
    // The set-up runs before the semaphore is loaded for use. If the semaphore is still nil
    // afterwards the search goes ahead without it, and the flag records that there is nothing to
    // release.
    if (lvLoad(g_hLockValClassTreeRWLock) == NIL_RTSEMRW)
        rtLockValidatorLazyInit();
    RTSEMRW const hSemRW = lvLoad(g_hLockValClassTreeRWLock);
    bool const fLocked = hSemRW != NIL_RTSEMRW && RT_SUCCESS(RTSemRWRequestRead(hSemRW, RT_INDEFINITE_WAIT));

    PRTLOCKVALCLASSINT pFound = NULL;
    uint32_t const uHash = rtLockValidatorSrcPosHash(pSrcPos);
    for (PAVLLU32NODECORE pNode = RTAvllU32Get(&g_LockValClassTree, uHash); pNode; pNode = pNode->pList)
    {
        PRTLOCKVALCLASSINT pClass = (PRTLOCKVALCLASSINT)pNode;
        // The tree key is only a hash, so the nodes sharing it hang on one list and the full
        // comparison decides. The cast works because the tree node is the first part of a class.
        if (rtLockValidatorSrcPosCompare(&pClass->CreatePos, pSrcPos) == 0)
        {
            pFound = pClass;
            break;
        }
    }

    if (fLocked)
        RTSemRWReleaseRead(hSemRW);
    // No reference is taken for the caller. The handle stays usable after the semaphore is
    // released because classes in the tree are not freed.
    return pFound;
}

RTDECL(RTLOCKVALCLASS) RTLockValidatorClassForSrcPos(RT_SRC_POS_DECL, const char *pszNameFmt, ...) RT_NOEXCEPT
{
    RTLOCKVALSRCPOS SrcPos = { pszFile, pszFunction, (RTHCUINTPTR)__builtin_return_address(0), iLine };
    // Looking first means an existing class keeps the name and settings of its first creation, and
    // the name arguments of later calls are ignored. It is returned without a further reference.
    RTLOCKVALCLASS hClass = RTLockValidatorClassFindForSrcPos(&SrcPos);
    if (hClass != NIL_RTLOCKVALCLASS)
        return hClass;

    va_list va;
    va_start(va, pszNameFmt);
    int rc = RTLockValidatorClassCreateExV(&hClass, &SrcPos, true /*fAutodidact*/, true /*fRecursionOk*/,
                                           false /*fStrictReleaseOrder*/, 1, 1, pszNameFmt, va);
    va_end(va);
    if (RT_FAILURE(rc))
        return NIL_RTLOCKVALCLASS;

    if (lvLoad(g_hLockValClassTreeRWLock) == NIL_RTSEMRW)
        rtLockValidatorLazyInit();
    // The class was created outside the write lock, which keeps allocation and name formatting out
    // of the locked stretch. Only the insertion runs inside it.
    RTSEMRW const hSemRW = lvLoad(g_hLockValClassTreeRWLock);
    bool const fLocked = hSemRW != NIL_RTSEMRW && RT_SUCCESS(RTSemRWRequestWrite(hSemRW, RT_INDEFINITE_WAIT));
    // The result of the insertion decides the class's lifetime: once in the tree it survives a
    // count of 0, and if the insertion failed it remains an ordinary counted class.
    lvStore(hClass->fInTree, RTAvllU32Insert(&g_LockValClassTree, &hClass->Core));
    if (fLocked)
        RTSemRWReleaseWrite(hSemRW);
    return hClass;
}

RTDECL(uint32_t) RTLockValidatorClassRetain(RTLOCKVALCLASS hClass) RT_NOEXCEPT
{
    PRTLOCKVALCLASSINT pClass = hClass;
    // UINT32_MAX marks a handle that is nil or not live. Counts are held at
    // RTLOCKVALCLASS_MAX_REFS, and the failed call changes nothing.
    if (!lvIsClassLive(pClass))
        return UINT32_MAX;
    return rtLockValidatorClassRetain(pClass);
}

RTDECL(uint32_t) RTLockValidatorClassRelease(RTLOCKVALCLASS hClass) RT_NOEXCEPT
{
    PRTLOCKVALCLASSINT pClass = hClass;
    // Nil is accepted and returns 0, so owners of optional classes can release without a test. A
    // return of 0 can therefore mean either nil or the last reference.
    if (pClass == NIL_RTLOCKVALCLASS)
        return 0;
    if (!lvIsClassLive(pClass))
        return UINT32_MAX;
    return rtLockValidatorClassRelease(pClass);
}

/** Counts a lookup on a prior-class reference; returns the new count. */
static LV_FORCE_INLINE uint32_t rtLockValidatorClassRefCountLookup(PRTLOCKVALCLASSREF pRef)
{
    // At the limit the count is set back to a fixed value instead of being left to wrap. A wrapped
    // count would make a heavily used entry look new and lose its place in the cache.
    uint32_t cLookups = __atomic_add_fetch(&pRef->cLookups, 1, __ATOMIC_ACQ_REL);
    if (cLookups >= RTLOCKVALCLASSREF_MAX_LOOKUPS)
    {
        lvStore(pRef->cLookups, RTLOCKVALCLASSREF_MAX_LOOKUPS_FIX);
        cLookups = RTLOCKVALCLASSREF_MAX_LOOKUPS_FIX;
    }
    return cLookups;
}

/** The cache slot of prior class @a pPriorClass. */
static inline unsigned lvPriorHashSlot(PRTLOCKVALCLASSINT pPriorClass)
{
    // Drops the low six address bits, which say little for heap blocks of this size, and takes the
    // remainder. Address 0x1040 becomes 0x41, which is 65, before the remainder. Different classes
    // may share a slot, so users must compare the class as well.
    return (unsigned)(((uintptr_t)pPriorClass >> 6) % RTLOCKVALCLASS_HASH_SLOTS);
}

/** The list part of the prior-class look-up (after a cache miss). */
static LV_NOINLINE bool rtLockValidatorClassIsPriorClassSlow(PRTLOCKVALCLASSINT pClass, PRTLOCKVALCLASSINT pPriorClass)
{
    unsigned const iSlot = lvPriorHashSlot(pPriorClass);
    PRTLOCKVALCLASSREF pCached;
    for (PRTLOCKVALCLASSREFCHUNK pChunk = &pClass->PriorLocks; pChunk; pChunk = lvLoad(pChunk->pNext))
        for (unsigned i = 0; i < RT_ELEMENTS(pChunk->aRefs); i++)
            if (lvLoad(pChunk->aRefs[i].hClass) == pPriorClass)
            {
                uint32_t const cLookups = rtLockValidatorClassRefCountLookup(&pChunk->aRefs[i]);
                // The entry found moves into the cache when the slot is empty or the cached entry
                // has fallen more than 128 look-ups behind. Against a cached count of 10 the
                // newcomer needs at least 139. The margin keeps two classes that share a slot from
                // replacing each other on every call.
                pCached = lvLoad(pClass->apPriorLocksHash[iSlot]);
                if (!pCached || lvLoad(pCached->cLookups) + 128 < cLookups)
                    (void)lvXchg(pClass->apPriorLocksHash[iSlot], &pChunk->aRefs[i]);
                return true;
            }
    return false;
}

/** Whether @a pPriorClass is a known prior of @a pClass (cache, then the list). */
static LV_FORCE_INLINE bool rtLockValidatorClassIsPriorClass(PRTLOCKVALCLASSINT pClass, PRTLOCKVALCLASSINT pPriorClass)
{
    // The arguments read as "is the second a prior of the first". A cache hit costs one
    // comparison, while a miss goes through the whole list, and so does every negative answer. The
    // cached pointer leads into a chunk of the class and stays good as long as the class does.
    PRTLOCKVALCLASSREF pCached = lvLoad(pClass->apPriorLocksHash[lvPriorHashSlot(pPriorClass)]);
    if (RT_LIKELY(pCached && lvLoad(pCached->hClass) == pPriorClass))
    {
        rtLockValidatorClassRefCountLookup(pCached);
        return true;
    }
    return rtLockValidatorClassIsPriorClassSlow(pClass, pPriorClass);
}

/** Teaches @a pPriorClass as prior of @a pClass. */
static int rtLockValidatorClassAddPriorClass(PRTLOCKVALCLASSINT pClass, PRTLOCKVALCLASSINT pPriorClass,
                                             bool fAutodidacticism)
{
    if (lvLoad(g_LockValClassTeachCS.u32Magic) != RTCRITSECT_MAGIC)
        rtLockValidatorLazyInit();
    // When the section could not be set up or entered the work still proceeds, and the kept status
    // stops an unmatched leave at the end. rtLockValidatorStackCheckLockingOrderBad calls this
    // function while already inside the section, so nested entry by the owner must remain
    // possible.
    int const rcLock = lvLoad(g_LockValClassTeachCS.u32Magic) == RTCRITSECT_MAGIC
                     ? RTCritSectEnter(&g_LockValClassTeachCS) : VERR_SEM_DESTROYED;

    int rc;
    // The reverse relation is tested first, so that two classes do not end up as each other's
    // prior. If A is already in B's list, teaching B as prior of A is refused, or passed over with
    // a success status under soft order. The test looks at direct pairs and does not follow chains
    // of classes.
    if (rtLockValidatorClassIsPriorClass(pPriorClass, pClass))
        rc = lvWrongOrderStatus(VERR_SEM_LV_WRONG_ORDER);
    else if (rtLockValidatorClassIsPriorClass(pClass, pPriorClass))
        rc = VINF_SUCCESS;
    else
    {
        rc = VINF_SUCCESS;
        // The search runs to the end of the list if need be, and pLast remembers the final chunk
        // for appending. A free slot is claimed by swapping null for the class, as the readers
        // walk these slots without a lock.
        bool fDone = false;
        PRTLOCKVALCLASSREFCHUNK pLast = NULL;
        for (PRTLOCKVALCLASSREFCHUNK pChunk = &pClass->PriorLocks; pChunk && !fDone; pChunk = lvLoad(pChunk->pNext))
        {
            pLast = pChunk;
            for (unsigned i = 0; i < RT_ELEMENTS(pChunk->aRefs); i++)
                if (lvCmpXchg(pChunk->aRefs[i].hClass, pPriorClass, (PRTLOCKVALCLASSINT)NULL))
                {
                    lvStore(pChunk->aRefs[i].fAutodidacticism, fAutodidacticism);
                    fDone = true;
                    break;
                }
        }
        if (!fDone)
        {
            PRTLOCKVALCLASSREFCHUNK pNew = (PRTLOCKVALCLASSREFCHUNK)RTMemAllocTag(sizeof(*pNew), "lockvalidator.cpp");
            if (pNew)
            {
                // The chunk is cleared and its first slot filled before the exchange links it in.
                // A reader that follows the link therefore finds a complete chunk.
                memset(pNew, 0, sizeof(*pNew));
                pNew->aRefs[0].hClass = pPriorClass;
                pNew->aRefs[0].fAutodidacticism = fAutodidacticism;
                (void)lvXchg(pLast->pNext, pNew);
                fDone = true;
            }
            else
                rc = VERR_NO_MEMORY;
        }
        // The list owns a reference on each prior class, so the stored pointers stay good until
        // rtLockValidatorClassDestroy gives them back. Nothing is retained when the pair was
        // already known or the memory ran out.
        if (fDone)
            rtLockValidatorClassRetain(pPriorClass);
    }

    if (RT_SUCCESS(rcLock))
        RTCritSectLeave(&g_LockValClassTeachCS);
    return rc;
}

RTDECL(int) RTLockValidatorClassAddPriorClass(RTLOCKVALCLASS hClass, RTLOCKVALCLASS hPriorClass) RT_NOEXCEPT
{
    if (!lvIsClassLive(hClass) || !lvIsClassLive(hPriorClass))
        return VERR_INVALID_HANDLE;
    return rtLockValidatorClassAddPriorClass(hClass, hPriorClass, false /*fAutodidacticism*/);
}

RTDECL(int) RTLockValidatorClassEnforceStrictReleaseOrder(RTLOCKVALCLASS hClass, bool fEnabled) RT_NOEXCEPT
{
    if (!lvIsClassLive(hClass))
        return VERR_INVALID_HANDLE;
    (void)lvXchg(hClass->fStrictReleaseOrder, fEnabled);
    // Records that already use the class follow the new setting at their next release, since
    // lvWantsReleaseOrderCheck reads the flag afresh each time.
    return VINF_SUCCESS;
}


/*
 * The locking-order check.
 */

/** What a stack entry means to the order check. */
typedef enum LVENTRYKIND
{
    LVENTRY_SKIP,       /**< recursion entry, or an owner whose shared record is gone */
    LVENTRY_LOCK,       /**< yields a class and sub-class */
    LVENTRY_LOCK_LAST,  /**< a shared record standing on the stack: yields and is the last */
    LVENTRY_END,        /**< any other kind: the walk ends */
    LVENTRY_BAD         /**< damaged entry or class */
} LVENTRYKIND;

static LV_FORCE_INLINE LVENTRYKIND rtLockValidatorStackEntryInfo(PRTLOCKVALRECUNION pCur, PRTLOCKVALCLASSINT *ppClass,
                                                 uint32_t *puSubClass, PRTLOCKVALRECUNION *ppDown)
{
    *ppDown = NULL;
    // Class and sub-class are filled in only for the two lock kinds, so the caller must look at
    // the kind before using them. The below link is also given for skipped entries, which lets the
    // walk go on past them.
    if (!RT_VALID_PTR(pCur))
        return LVENTRY_BAD;
    LVENTRYKIND enmKind;
    switch (lvMagic(pCur))
    {
        case RTLOCKVALRECEXCL_MAGIC:
            *ppClass    = pCur->Excl.hClass;
            *puSubClass = lvLoad(pCur->Excl.uSubClass);
            *ppDown     = lvLoad(pCur->Excl.pDown);
            enmKind     = LVENTRY_LOCK;
            break;
        case RTLOCKVALRECSHRDOWN_MAGIC:
        {
            *ppDown = lvLoad(pCur->ShrdOwner.pDown);
            // The below link was read before this test, so an owner whose shared record has gone
            // is passed over and the entries below it are still checked.
            PRTLOCKVALRECUNION pShared = (PRTLOCKVALRECUNION)lvLoad(pCur->ShrdOwner.pSharedRec);
            if (!lvIsRecShared(pShared))
                return LVENTRY_SKIP;
            *ppClass    = pShared->Shared.hClass;
            *puSubClass = lvLoad(pShared->Shared.uSubClass);
            enmKind     = LVENTRY_LOCK;
            break;
        }
        case RTLOCKVALRECSHRD_MAGIC:
            *ppClass    = pCur->Shared.hClass;
            *puSubClass = lvLoad(pCur->Shared.uSubClass);
            enmKind     = LVENTRY_LOCK_LAST;
            break;
        case RTLOCKVALRECNEST_MAGIC:
            *ppDown = lvLoad(pCur->Nest.pDown);
            return LVENTRY_SKIP;
        default:
            return LVENTRY_END;
    }
    // A null class is fine and means the record takes no part in ordering. A class pointer that is
    // set but not live counts as damage, because its prior list can no longer be read.
    if (*ppClass && !lvIsClassLive(*ppClass))
        return LVENTRY_BAD;
    return enmKind;
}

/** The sub-class rule for two locks of one class (held H, new S). */
static inline bool rtLockValidatorIsSubClassOrderOk(uint32_t uHeld, uint32_t uNew)
{
    // Within one class, caller-defined sub-classes must rise: with 20 held, 21 passes, while 20
    // again or 19 fails. A held lock without a sub-class gives no place to rise from, so a higher
    // value is refused there.
    if (uNew > uHeld)
        return uHeld != RTLOCKVAL_SUB_CLASS_NONE;
    // Reached when the new value is not above the held one, where the sub-class "any" is the one
    // that still passes.
    return uNew == RTLOCKVAL_SUB_CLASS_ANY;
}

static inline bool rtLockValidatorIsInOrder(PRTLOCKVALCLASSINT pClass, uint32_t uSubClass,
                                            PRTLOCKVALCLASSINT pPriorClass, uint32_t uPriorSubClass)
{
    // A held lock without a class sets no condition for the locks taken after it.
    if (!pPriorClass)
        return true;
    // Failing the sub-class rule does not settle the matter for two locks of one class. The list
    // look-up below still decides, so a class listed as its own prior accepts its locks in any
    // sub-class order.
    if (pPriorClass == pClass && rtLockValidatorIsSubClassOrderOk(uPriorSubClass, uSubClass))
        return true;
    return rtLockValidatorClassIsPriorClass(pClass, pPriorClass);
}

/** Whether an out-of-order entry of class @a pEntryClass conflicts with @a pClass outright. */
static inline bool rtLockValidatorIsConflict(PRTLOCKVALCLASSINT pClass, PRTLOCKVALCLASSINT pEntryClass)
{
    // These are the cases teaching cannot solve: a lock of the same class that broke the sub-class
    // rule, or a pair already known in the opposite order. Anything else is merely unknown.
    return pEntryClass == pClass || rtLockValidatorClassIsPriorClass(pEntryClass, pClass);
}

/**
 * Walks the entries from @a pStart to the next one out of order for a lock of
 * class @a pClass and sub-class @a uSubClass.
 *
 * @returns VINF_SUCCESS, with *ppBad the entry (null when the walk ended
 *          without one), *ppBadClass its class and *ppBelow where a further
 *          walk goes on (null when it ends there); VERR_SEM_LV_INTERNAL_ERROR
 *          for a damaged entry.
 */
static LV_FORCE_INLINE int rtLockValidatorStackNextOutOfOrder(PRTLOCKVALRECUNION pCur, PRTLOCKVALCLASSINT pClass,
                                                              uint32_t uSubClass, PRTLOCKVALRECUNION *ppBad,
                                                              PRTLOCKVALCLASSINT *ppBadClass,
                                                              PRTLOCKVALRECUNION *ppBelow)
{
    *ppBad = NULL;
    *ppBelow = NULL;
    // Entries that are in order, have no class or only repeat a lock are passed over. Running off
    // the bottom leaves *ppBad null, which callers read as "nothing more to find". Damage is
    // returned as an error and not treated as the end.
    while (pCur)
    {
        PRTLOCKVALCLASSINT pEntryClass = NULL;
        uint32_t           uEntrySubClass = 0;
        PRTLOCKVALRECUNION pDown;
        LVENTRYKIND const  enmKind = rtLockValidatorStackEntryInfo(pCur, &pEntryClass, &uEntrySubClass, &pDown);
        if (enmKind == LVENTRY_BAD)
            return VERR_SEM_LV_INTERNAL_ERROR;
        if (enmKind == LVENTRY_END)
            break;
        if (   (enmKind == LVENTRY_LOCK || enmKind == LVENTRY_LOCK_LAST)
            && !rtLockValidatorIsInOrder(pClass, uSubClass, pEntryClass, uEntrySubClass))
        {
            *ppBad = pCur;
            *ppBadClass = pEntryClass;
            *ppBelow = enmKind == LVENTRY_LOCK_LAST ? NULL : pDown;
            break;
        }
        // A shared record on the stack has no link downwards, so the walk stops here after the
        // record itself has been checked.
        if (enmKind == LVENTRY_LOCK_LAST)
            break;
        pCur = pDown;
    }
    return VINF_SUCCESS;
}

/**
 * Walks the entries from @a pStart looking for out-of-order ones.
 *
 * @returns VINF_SUCCESS when done; VERR_SEM_LV_INTERNAL_ERROR for a damaged
 *          entry; VERR_SEM_LV_WRONG_ORDER when an out-of-order entry
 *          conflicts outright (then *ppConflict and *ppConflictClass name it).
 * @param   fTeach      teach every out-of-order class (stopping at the first failure).
 */
static int rtLockValidatorStackWalkOutOfOrder(PRTLOCKVALRECUNION pStart, PRTLOCKVALCLASSINT pClass, uint32_t uSubClass,
                                              bool fTeach, uint32_t *pcOthers, PRTLOCKVALRECUNION *ppConflict,
                                              PRTLOCKVALCLASSINT *ppConflictClass)
{
    uint32_t cOthers = 0;
    PRTLOCKVALRECUNION pCur = pStart;
    for (;;)
    {
        PRTLOCKVALRECUNION pBad;
        PRTLOCKVALCLASSINT pBadClass = NULL;
        // pCur is both the start and the place that receives the continuation. This works because
        // the start is passed by value, so clearing the output at the beginning of the call does
        // not disturb the walk.
        if (RT_FAILURE(rtLockValidatorStackNextOutOfOrder(pCur, pClass, uSubClass, &pBad, &pBadClass, &pCur)))
            return VERR_SEM_LV_INTERNAL_ERROR;
        if (!pBad)
            break;
        // The check pass stops at the first conflict and counts the rest. The teaching pass leaves
        // the conflict test out, since its caller has just made a clean check pass over the same
        // entries.
        if (!fTeach && rtLockValidatorIsConflict(pClass, pBadClass))
        {
            *ppConflict = pBad;
            *ppConflictClass = pBadClass;
            return VERR_SEM_LV_WRONG_ORDER;
        }
        if (fTeach)
        {
            // A failure ends the teaching but the walk still returns success, so a lack of memory
            // does not turn into a locking error. A class taught here is in order from then on,
            // and further entries of that class lower down are passed over.
            int rc = rtLockValidatorClassAddPriorClass(pClass, pBadClass, true /*fAutodidacticism*/);
            if (RT_FAILURE(rc))
                break;
        }
        cOthers++;
    }
    if (pcOthers)
        *pcOthers = cOthers;
    return VINF_SUCCESS;
}

/**
 * The locking-order check once the walk found @a pFirstBad (of class
 * @a pFirstBadClass, with @a pBelowBad below it) out of order: complaints and
 * teaching.
 */
static LV_NOINLINE int rtLockValidatorStackCheckLockingOrderBad(PRTLOCKVALCLASSINT pClass, uint32_t uSubClass,
                                                                PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec,
                                                                PCRTLOCKVALSRCPOS pSrcPos, PRTLOCKVALRECUNION pFirstBad,
                                                                PRTLOCKVALCLASSINT pFirstBadClass,
                                                                PRTLOCKVALRECUNION pBelowBad)
{
    // A same-class offender or a known reverse order is a violation whatever the class settings
    // are, so this comes before any thought of teaching.
    if (pFirstBadClass == pClass || rtLockValidatorClassIsPriorClass(pFirstBadClass, pClass))
        return rtLockValComplainWrongOrder("Wrong locking order!", pSrcPos, pThread, pRec, pFirstBad, pClass,
                                           pFirstBadClass);
    // A class that does not teach itself accepts just the priors it was given by
    // RTLockValidatorClassAddPriorClass. An unknown pair is therefore an error here and not a
    // lesson.
    if (!pClass->fAutodidact)
        return rtLockValComplainWrongOrder("Wrong locking order! (unknown)", pSrcPos, pThread, pRec, pFirstBad, pClass,
                                           pFirstBadClass);

    /* Look below the first offender. */
    uint32_t           cOthers = 0;
    PRTLOCKVALRECUNION pConflict = NULL;
    PRTLOCKVALCLASSINT pConflictClass = NULL;
    // Checks the rest of the stack without teaching anything. If a real conflict lies deeper,
    // nothing is learnt from this stack and the complaint names that deeper entry.
    int rc = rtLockValidatorStackWalkOutOfOrder(pBelowBad, pClass, uSubClass, false /*fTeach*/, &cOthers, &pConflict,
                                                &pConflictClass);
    if (rc == VERR_SEM_LV_INTERNAL_ERROR)
        return rc;
    if (rc == VERR_SEM_LV_WRONG_ORDER)
        return rtLockValComplainWrongOrder("Wrong locking order! (more than one)", pSrcPos, pThread, pRec, pConflict,
                                           pClass, pConflictClass);

    // With one unknown pair a single teaching call is enough, and it takes the section itself.
    // Another thread may have taught the reverse order since the check, which that call notices
    // and which is reported as a race.
    if (cOthers == 0)
    {
        rc = rtLockValidatorClassAddPriorClass(pClass, pFirstBadClass, true /*fAutodidacticism*/);
        if (rc == VERR_SEM_LV_WRONG_ORDER)
            return rtLockValComplainWrongOrder("Wrong locking order! (race)", pSrcPos, pThread, pRec, pFirstBad,
                                               pClass, pFirstBadClass);
        // Any other failure, such as no memory for a new chunk, is dropped. The pair stays unknown
        // and comes up again the next time the locks are taken in this order.
        return VINF_SUCCESS;
    }

    /* Several: check and teach them all under the teaching section. */
    if (lvLoad(g_LockValClassTeachCS.u32Magic) != RTCRITSECT_MAGIC)
        rtLockValidatorLazyInit();
    int const rcLock = lvLoad(g_LockValClassTeachCS.u32Magic) == RTCRITSECT_MAGIC
                     ? RTCritSectEnter(&g_LockValClassTeachCS) : VERR_SEM_DESTROYED;
    // Repeats the check inside the section, because another thread may have taught a reverse pair
    // since the first pass. It starts at the first offender again, as that one has not been taught
    // yet either.
    rc = rtLockValidatorStackWalkOutOfOrder(pFirstBad, pClass, uSubClass, false /*fTeach*/, NULL, &pConflict,
                                            &pConflictClass);
    if (rc == VERR_SEM_LV_WRONG_ORDER)
    {
        // The section is left before the report is written, so printing does not hold up other
        // threads that want to teach.
        if (RT_SUCCESS(rcLock))
            RTCritSectLeave(&g_LockValClassTeachCS);
        return rtLockValComplainWrongOrder("Wrong locking order! (2nd)", pSrcPos, pThread, pRec, pConflict, pClass,
                                           pConflictClass);
    }
    if (rc == VINF_SUCCESS)
        rtLockValidatorStackWalkOutOfOrder(pFirstBad, pClass, uSubClass, true /*fTeach*/, NULL, &pConflict,
                                           &pConflictClass);
    if (RT_SUCCESS(rcLock))
        RTCritSectLeave(&g_LockValClassTeachCS);
    return rc == VERR_SEM_LV_INTERNAL_ERROR ? rc : VINF_SUCCESS;
}

/** The locking-order check for thread @a pThread taking @a pRec of class @a pClass. */
static LV_FORCE_INLINE int rtLockValidatorStackCheckLockingOrder(PRTLOCKVALCLASSINT pClass, uint32_t uSubClass,
                                                                 PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec,
                                                                 PCRTLOCKVALSRCPOS pSrcPos)
{
    /* Find the first entry that is not in order. */
    PRTLOCKVALRECUNION pFirstBad;
    PRTLOCKVALCLASSINT pFirstBadClass = NULL;
    PRTLOCKVALRECUNION pBelowBad;
    // Starts at the top of the thread's stack. The record being taken is not on it, because both
    // order checks return early when the thread already owns the lock.
    int rc = rtLockValidatorStackNextOutOfOrder(lvLoad(pThread->LockValidator.pStackTop), pClass, uSubClass, &pFirstBad,
                                                &pFirstBadClass, &pBelowBad);
    if (RT_LIKELY(RT_SUCCESS(rc) && !pFirstBad))
        return VINF_SUCCESS;
    if (RT_FAILURE(rc))
        return rc;
    return rtLockValidatorStackCheckLockingOrderBad(pClass, uSubClass, pThread, pRec, pSrcPos, pFirstBad, pFirstBadClass,
                                                    pBelowBad);
}


/*
 * Lock stacks.
 */

/** Pushes @a pRec, whose below link is @a ppDown, onto the thread's stack. */
static LV_FORCE_INLINE void rtLockValidatorStackPushAt(PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec,
                                                       PRTLOCKVALRECUNION volatile *ppDown)
{
    // The below link is set before the new top is published. In the opposite order a reader coming
    // in through the new top could find a null link and miss everything underneath.
    lvStore(*ppDown, lvLoad(pThread->LockValidator.pStackTop));
    lvStore(pThread->LockValidator.pStackTop, pRec);
}

static inline void rtLockValidatorStackPush(PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec)
{
    PRTLOCKVALRECUNION volatile *ppDown = lvDownPtr(pRec);
    if (!ppDown)
        return;
    rtLockValidatorStackPushAt(pThread, pRec, ppDown);
}

/** Links @a pDown in place of @a pRec below the top of the stack. */
static LV_NOINLINE void rtLockValidatorStackUnlinkDeep(PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec,
                                                       PRTLOCKVALRECUNION pDown)
{
    // Looks for the entry whose below link names the record and points that link past it. The
    // record's own link has been cleared by the caller, hence the separate pDown argument. If the
    // record is not on this stack nothing changes.
    PRTLOCKVALRECUNION pCur = lvLoad(pThread->LockValidator.pStackTop);
    while (RT_VALID_PTR(pCur))
    {
        PRTLOCKVALRECUNION volatile *ppCurDown = lvDownPtr(pCur);
        if (!ppCurDown)
            break;
        PRTLOCKVALRECUNION const pNext = lvLoad(*ppCurDown);
        if (pNext == pRec)
        {
            lvStore(*ppCurDown, pDown);
            return;
        }
        pCur = pNext;
    }
}

/** Unlinks @a pRec, whose below link is @a ppDown, from any depth of the stack; the link is cleared. */
static LV_FORCE_INLINE void rtLockValidatorStackUnlinkAt(PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec,
                                                         PRTLOCKVALRECUNION volatile *ppDown)
{
    /* Only the operations acting for this thread change its stack links, so a
       load and a release store take the link out as an exchange would, and the
       lock-free readers see either link. */
    PRTLOCKVALRECUNION const pDown = lvLoad(*ppDown);
    // With A on top, then B, then C, removing B clears B's link and then points A's link at C. A
    // reader standing on B at that moment sees null and ends its walk early, which the walks
    // accept.
    lvStore(*ppDown, (PRTLOCKVALRECUNION)NULL);
    if (RT_LIKELY(lvLoad(pThread->LockValidator.pStackTop) == pRec))
        lvStore(pThread->LockValidator.pStackTop, pDown);
    else
        rtLockValidatorStackUnlinkDeep(pThread, pRec, pDown);
}

/** Unlinks an entry from any depth of the stack; its below link is cleared. */
static void rtLockValidatorStackUnlink(PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec)
{
    PRTLOCKVALRECUNION volatile *ppDown = lvDownPtr(pRec);
    if (!ppDown)
        return;
    rtLockValidatorStackUnlinkAt(pThread, pRec, ppDown);
}

static inline void rtLockValidatorStackPop(PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec)
{
    rtLockValidatorStackUnlink(pThread, pRec);
}

static void rtLockValidatorStackPushRecursion(PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec, PCRTLOCKVALSRCPOS pSrcPos)
{
    // Recursion entries come from the thread's own free list when possible, so repeated nesting
    // allocates once for each depth reached. The list is changed without an atomic exchange, as it
    // belongs to this one thread's operations.
    PRTLOCKVALRECNEST pNest = lvLoad(pThread->LockValidator.pFreeNestRecs);
    if (pNest)
        lvStore(pThread->LockValidator.pFreeNestRecs, pNest->pNextFree);
    else
    {
        // Without memory the level simply gets no entry on the stack. The record's count is still
        // right, and rtLockValidatorStackPopRecursion returns quietly when it finds no entry.
        pNest = (PRTLOCKVALRECNEST)RTMemAllocTag(sizeof(*pNest), "lockvalidator.cpp");
        if (!pNest)
            return;
    }

    // The callers raise the record's count before they call, so this is the number of the new
    // level: the first nested take stores 2 and is printed as r=2.
    uint32_t cRecursion;
    switch (lvMagic(pRec))
    {
        case RTLOCKVALRECEXCL_MAGIC:    cRecursion = lvLoad(pRec->Excl.cRecursion); break;
        case RTLOCKVALRECSHRDOWN_MAGIC: cRecursion = lvLoad(pRec->ShrdOwner.cRecursion); break;
        default:
            // Reached when the record is neither a live exclusive nor a live owner record. The
            // entry may have come from the free list and a table walker could still be on it, so
            // walkers get the chance to leave before it is freed.
            lvDestructPassThrough();
            RTMemFree(pNest);
            return;
    }
    lvStore(pNest->cRecursion, cRecursion);
    lvStore(pNest->pRec, pRec);
    lvStore(pNest->pDown, (PRTLOCKVALRECUNION)NULL);
    pNest->pNextFree = NULL;
    lvSrcPosCopy(&pNest->SrcPos, pSrcPos);
    // For a fresh entry the magic goes in after all the fields and before the push, so whoever
    // meets it on the stack finds it complete.
    lvStore(pNest->u32Magic, RTLOCKVALRECNEST_MAGIC);
    rtLockValidatorStackPush(pThread, (PRTLOCKVALRECUNION)pNest);
}

/** The newest recursion entry on the stack repeating @a pRec, or null. */
static PRTLOCKVALRECNEST rtLockValidatorStackFindRecursion(PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec)
{
    // Searching from the top finds the most recent level, so nested levels are undone in the
    // reverse of the order in which they were taken.
    PRTLOCKVALRECUNION pCur = lvLoad(pThread->LockValidator.pStackTop);
    while (RT_VALID_PTR(pCur))
    {
        PRTLOCKVALRECUNION volatile *ppDown = lvDownPtr(pCur);
        if (!ppDown)
            break;
        if (lvMagic(pCur) == RTLOCKVALRECNEST_MAGIC && lvLoad(pCur->Nest.pRec) == pRec)
            return &pCur->Nest;
        pCur = lvLoad(*ppDown);
    }
    return NULL;
}

static void rtLockValidatorStackPopRecursion(PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec)
{
    PRTLOCKVALRECNEST pNest = rtLockValidatorStackFindRecursion(pThread, pRec);
    if (!pNest)
        return;
    rtLockValidatorStackUnlink(pThread, (PRTLOCKVALRECUNION)pNest);
    (void)lvXchg(pNest->pDown, (PRTLOCKVALRECUNION)NULL);
    (void)lvXchg(pNest->pRec, (PRTLOCKVALRECUNION)NULL);
    // The entry keeps its magic and memory and goes back to the free list, so a lock-free reader
    // still standing on it finds a readable record with no target. rtLockValidatorDeleteThread
    // frees the list in the end.
    lvStore(pNest->cRecursion, (uint32_t)0);
    pNest->pNextFree = lvLoad(pThread->LockValidator.pFreeNestRecs);
    lvStore(pThread->LockValidator.pFreeNestRecs, pNest);
}

/** The release-order check for thread @a pThread releasing entry @a pRec. */
static int rtLockValidatorStackCheckReleaseOrder(PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec)
{
    // The thread comes from the record's owner field, so nil here means that a record nobody holds
    // is being released.
    if (!pThread)
        return VERR_SEM_LV_INVALID_PARAMETER;
    // The release is in order when the top entry is the record itself or a recursion entry that
    // repeats it. With A, then B, then B again taken, releasing B passes and releasing A is
    // reported.
    PRTLOCKVALRECUNION pTop = lvLoad(pThread->LockValidator.pStackTop);
    if (   pTop == pRec
        || (   RT_VALID_PTR(pTop)
            && lvMagic(pTop) == RTLOCKVALRECNEST_MAGIC
            && lvLoad(pTop->Nest.pRec) == pRec))
        return VINF_SUCCESS;

    // Marks the entry the release would take off, which is the newest repeat if there is one and
    // the record's own entry otherwise.
    PRTLOCKVALRECNEST pNest = rtLockValidatorStackFindRecursion(pThread, pRec);
    PRTLOCKVALRECUNION pReport = pNest ? (PRTLOCKVALRECUNION)pNest : pRec;
    rtLockValComplainBare("Wrong release order!", pThread, pReport);
    rtLockValComplainPanic();
    // Callers return on an error before they change anything, so a refused release leaves counts
    // and stack as they were. Under soft order they see success and go on to release.
    return lvWrongOrderStatus(VERR_SEM_LV_WRONG_RELEASE_ORDER);
}

/** Whether a record's class wants the release order checked. */
static inline bool lvWantsReleaseOrderCheck(PRTLOCKVALCLASSINT pClass)
{
    // A minimum order wait of RT_INDEFINITE_WAIT switches the release check off as well as the
    // locking-order check, even when the class asks for strict release.
    return pClass && lvLoad(pClass->fStrictReleaseOrder) && pClass->cMsMinOrder != RT_INDEFINITE_WAIT;
}


/*
 * Deadlock detection.
 */

/** Whether every listed owner of a signaller record is blocked. */
static bool rtLockValidatorDdAreAllThreadsBlocked(PRTLOCKVALRECSHRD pRec, PRTTHREADINT pThreadSelf)
{
    // Any one of the listed threads could signal, so a single owner that is still running, or no
    // longer live, means the waiter is not stuck. An empty list counts as blocked, which is why
    // the verification tests the entry count by itself. The count also lets the scan stop once
    // that many owners were seen.
    uint32_t cEntries = lvLoad(pRec->cEntries);
    uint32_t const cAllocated = lvLoad(pRec->cAllocated);
    PRTLOCKVALRECSHRDOWN volatile *papOwners = lvLoad(pRec->papOwners);
    if (!papOwners || !cEntries)
        return true;
    for (uint32_t i = 0; i < cAllocated; i++)
    {
        PRTLOCKVALRECSHRDOWN pEntry = lvLoad(papOwners[i]);
        if (!RT_VALID_PTR(pEntry) || lvLoad(pEntry->u32Magic) != RTLOCKVALRECSHRDOWN_MAGIC)
            continue;
        PRTTHREADINT pThread = lvLoad(pEntry->hThread);
        if (!lvIsThreadLive(pThread))
            return false;
        if (!lvIsBlocked(pThread, lvLoad(pThread->enmState), pThreadSelf))
            return false;
        if (--cEntries == 0)
            break;
    }
    return true;
}

static int rtLockValidatorDdVerifyDeadlock(PRTLOCKVALDDSTACK pStack, PRTTHREADINT pThreadSelf)
{
    // The chain was read without a lock, so it is believed only if it stays the same over three
    // passes with a yield after each. A real deadlock cannot change, while a chain pieced together
    // from different moments soon will.
    uint32_t const c = pStack->c;
    for (unsigned iPass = 0; iPass < 3; iPass++)
    {
        for (uint32_t i = 1; i < c; i++)
        {
            // Each waiting thread must still be live, in the same state, and waiting on the same
            // record. The comparison uses pFirstSibling because that is the record the wait names,
            // while pRec may be its sibling.
            PRTTHREADINT pThread = pStack->a[i].pThread;
            if (!lvIsThreadLive(pThread))
                return VERR_TRY_AGAIN;
            if (lvLoad(pThread->enmState) != pStack->a[i].enmState)
                return VERR_TRY_AGAIN;
            if (lvLoad(pThread->LockValidator.pRec) != pStack->a[i].pFirstSibling)
                return VERR_TRY_AGAIN;
            PRTLOCKVALRECUNION pRec = pStack->a[i].pRec;
            // For a signaller record the chain holds only while every listed signaller is blocked.
            // One that was added or woke up since the search began breaks it.
            if (lvIsRecShared(pRec) && pRec->Shared.fSignaller)
            {
                if (!lvLoad(pRec->Shared.cEntries))
                    return VERR_TRY_AGAIN;
                if (!rtLockValidatorDdAreAllThreadsBlocked(&pRec->Shared, pThreadSelf))
                    return VERR_TRY_AGAIN;
            }
        }
        RTThreadYield();
    }
    // A chain of one entry means the thread waits for something it holds itself, such as a reader
    // asking for the write side: the exclusive record has no owner and its shared sibling lists
    // the caller. Longer chains go through other threads.
    return c == 1 ? VERR_SEM_LV_ILLEGAL_UPGRADE : VERR_SEM_LV_DEADLOCK;
}

/** The first message text through the argument-list form. */
static void lvMsg2Weak(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    RTAssertMsg2WeakV(pszFormat, va);
    va_end(va);
}

static int rtLockValidatorDdHandleStackOverflow(PRTLOCKVALDDSTACK pStack)
{
    // A thread that appears twice shows a cycle the searcher is not part of. If 1 waits for 2, 2
    // for 3 and 3 for 2, the chain runs 2, 3, 2, 3 until the stack is full, and the repeat proves
    // the older deadlock.
    for (uint32_t i = 0; i < pStack->c; i++)
        for (uint32_t j = i + 1; j < pStack->c; j++)
            if (pStack->a[i].pThread == pStack->a[j].pThread)
                return VERR_SEM_LV_EXISTING_DEADLOCK;

    /* Once per process: the first overflow spends the report, also when quiet keeps it from being produced. */
    if (!lvXchg(g_fLockValDdOverflowReported, true) && !lvIsQuiet())
    {
        RTAssertMsg1Weak("RTLockValidator", __LINE__, __FILE__, __func__);
        lvMsg2Weak("lock validator stack is too small! (%zu entries)\n", (size_t)RTLOCKVALDD_STACK_ENTRIES);
    }
    // A chain without a repeated thread is merely too long to follow, so the wait is allowed.
    return VINF_SUCCESS;
}

/** The sibling field of an exclusive or shared record (live or deleted), or null. */
static PRTLOCKVALRECUNION volatile *lvSiblingPtr(PRTLOCKVALRECUNION pRec)
{
    // Deleted records are accepted too. Deletion changes the magic before it unlinks the siblings,
    // and the search uses the result without a null test on a record whose magic it has just read
    // as live.
    switch (lvMagic(pRec))
    {
        case RTLOCKVALRECEXCL_MAGIC:
        case RTLOCKVALRECEXCL_MAGIC_DEAD:
            return &pRec->Excl.pSibling;
        case RTLOCKVALRECSHRD_MAGIC:
        case RTLOCKVALRECSHRD_MAGIC_DEAD:
            return &pRec->Shared.pSibling;
        default:
            return NULL;
    }
}

/** What reading a candidate owner's wait found. */
typedef enum LVDDWAIT
{
    LVDDWAIT_NONE,      /**< nil, not live, not blocked, or waiting on nothing */
    LVDDWAIT_FOUND,     /**< blocked on *ppRec in *penmState */
    LVDDWAIT_CHANGED    /**< its state changed while it was read */
} LVDDWAIT;

static LVDDWAIT rtLockValidatorDdReadWait(PRTTHREADINT pThread, PRTTHREADINT pThreadSelf, RTTHREADSTATE *penmState,
                                          PRTLOCKVALRECUNION *ppRec)
{
    if (!lvIsThreadLive(pThread))
        return LVDDWAIT_NONE;
    // The state is read before and after the record. If it differs the record may belong to
    // another wait, and the caller reads the owner again from the start.
    RTTHREADSTATE const enmState = lvLoad(pThread->enmState);
    if (!lvIsBlocked(pThread, enmState, pThreadSelf))
        return LVDDWAIT_NONE;
    PRTLOCKVALRECUNION const pRec = lvLoad(pThread->LockValidator.pRec);
    if (!pRec)
        return LVDDWAIT_NONE;
    if (lvLoad(pThread->enmState) != enmState)
        return LVDDWAIT_CHANGED;
    *penmState = enmState;
    *ppRec = pRec;
    return LVDDWAIT_FOUND;
}

/**
 * One depth-first search for a cycle back to @a pThreadSelf.
 *
 * @returns VINF_SUCCESS, VERR_TRY_AGAIN, or a deadlock status.
 */
static int rtLockValidatorDdDoDetection(PRTLOCKVALDDSTACK pStack, PRTLOCKVALRECUNION const pOriginalRec,
                                        PRTTHREADINT const pThreadSelf)
{
    // The stack is a local of the caller, so each search starts by emptying it.
    pStack->c = 0;

    PRTLOCKVALRECUNION pRec          = pOriginalRec;
    // Remembers the record the wait named. The siblings point at each other, so without this the
    // walk from one to the next would not end.
    PRTLOCKVALRECUNION pFirstSibling = pOriginalRec;
    // Holds the last owner slot tried. UINT32_MAX stands for none, and adding 1 wraps it to 0, so
    // a fresh scan and a resumed one use the same start expression.
    uint32_t           iEntry        = UINT32_MAX;
    PRTTHREADINT       pThread       = NIL_RTTHREAD;
    RTTHREADSTATE      enmState      = RTTHREADSTATE_RUNNING;

    // Thread 1 holds A and wants B, thread 2 holds B and waits for A. The first round finds owner
    // 2 of B and pushes B. The second finds owner 1 of A, which is the searcher, and pushes A. The
    // chain has two entries and goes to verification. Thread 1's own wait must be marked
    // beforehand, as an owner without a wait record is not followed.
    for (;;)
    {
        PRTTHREADINT       pNextThread  = NIL_RTTHREAD;
        RTTHREADSTATE      enmNextState = RTTHREADSTATE_RUNNING;
        PRTLOCKVALRECUNION pNextRec     = NULL;
        bool               fBacktrack   = false;

        // Read once per round, so the whole round treats the record as one kind. Anything but a
        // live exclusive or shared record sends the search back.
        uint32_t const uMagic = RT_VALID_PTR(pRec) ? lvMagic(pRec) : 0;
        if (uMagic == RTLOCKVALRECEXCL_MAGIC)
        {
            LVDDWAIT enmWait;
            do  /* an owner that moved on while it was read is read afresh */
            {
                pNextThread = lvLoad(pRec->Excl.hThread);
                enmWait = rtLockValidatorDdReadWait(pNextThread, pThreadSelf, &enmNextState, &pNextRec);
            } while (enmWait == LVDDWAIT_CHANGED);
            // An owner that is not blocked, or is gone, can still release the lock, so there is no
            // step to take through it.
            if (enmWait != LVDDWAIT_FOUND)
                pNextThread = NIL_RTTHREAD;
        }
        else if (uMagic == RTLOCKVALRECSHRD_MAGIC)
        {
            PRTLOCKVALRECSHRD pShared = &pRec->Shared;
            // When the wait names an ordinary shared record that has an exclusive sibling, the
            // reader waits for the writer and not for other readers, so the search moves to the
            // sibling at once. A writer's wait starts at the exclusive record and reaches the
            // shared owners through the sibling link.
            PRTLOCKVALRECUNION const pSibling = lvLoad(pShared->pSibling);
            if (!pShared->fSignaller && pRec == pFirstSibling && pSibling && pSibling != pFirstSibling)
            {
                pRec = pSibling;
                iEntry = UINT32_MAX;
                continue;
            }
            // A signaller record is followed only when all its owners are blocked, as one free
            // signaller is enough to end the wait. That test is skipped when the search comes back
            // for the next slot, since it was made on the first visit.
            if (   lvLoad(pShared->cEntries) != 0
                && (   !pShared->fSignaller
                    || iEntry != UINT32_MAX
                    || rtLockValidatorDdAreAllThreadsBlocked(pShared, pThreadSelf)))
            {
                // The count is loaded before the table. Tables only grow while the record lives
                // and the new table is published before its count, so the count read here does not
                // exceed the table read after it.
                uint32_t const cAllocated = lvLoad(pShared->cAllocated);
                PRTLOCKVALRECSHRDOWN volatile *papOwners = lvLoad(pShared->papOwners);
                for (uint32_t i = iEntry + 1; papOwners && i < cAllocated; i++)
                {
                    LVDDWAIT enmWait = LVDDWAIT_NONE;
                    do  /* a changed owner: read the same slot afresh */
                    {
                        PRTLOCKVALRECSHRDOWN pEntry = lvLoad(papOwners[i]);
                        if (!RT_VALID_PTR(pEntry) || lvLoad(pEntry->u32Magic) != RTLOCKVALRECSHRDOWN_MAGIC)
                            break;
                        pNextThread = lvLoad(pEntry->hThread);
                        enmWait = rtLockValidatorDdReadWait(pNextThread, pThreadSelf, &enmNextState, &pNextRec);
                    } while (enmWait == LVDDWAIT_CHANGED);
                    if (enmWait != LVDDWAIT_FOUND)
                        pNextThread = NIL_RTTHREAD;
                    if (pNextThread)
                    {
                        // Kept so that the search can return for the remaining owners. A shared
                        // lock is stuck through any one of them, so each blocked owner is a path
                        // of its own.
                        iEntry = i;
                        break;
                    }
                }
            }
        }
        else
            fBacktrack = true;

        if (pNextThread)
        {
            /* The next step. */
            if (pStack->c >= RTLOCKVALDD_STACK_ENTRIES)
                return rtLockValidatorDdHandleStackOverflow(pStack);
            // Stores the position as it was before the step, with pThread being the waiter and not
            // the owner just found. The backtrack restores exactly these values.
            RTLOCKVALDDENTRY *pEntry = &pStack->a[pStack->c++];
            pEntry->pRec          = pRec;
            pEntry->iEntry        = uMagic == RTLOCKVALRECSHRD_MAGIC ? iEntry : UINT32_MAX;
            pEntry->enmState      = enmState;
            pEntry->pThread       = pThread;
            pEntry->pFirstSibling = pFirstSibling;

            // Reaching the searcher closes the cycle, except on the first step through a signaller
            // record, where the thread is merely listed as a signaller of what it waits for. The
            // search then goes on through the thread's own wait. A sole signaller waiting on its
            // own event is thus found one step later, with two entries, and reported as a deadlock
            // and not as an upgrade.
            if (   pNextThread == pThreadSelf
                && !(pStack->c == 1 && uMagic == RTLOCKVALRECSHRD_MAGIC && pRec->Shared.fSignaller))
                return rtLockValidatorDdVerifyDeadlock(pStack, pThreadSelf);

            pRec          = pNextRec;
            pFirstSibling = pNextRec;
            iEntry        = UINT32_MAX;
            enmState      = enmNextState;
            pThread       = pNextThread;
            continue;
        }

        if (!fBacktrack)
        {
            /* The record leads nowhere: try its sibling. */
            PRTLOCKVALRECUNION const pSibling = lvLoad(*lvSiblingPtr(pRec));
            // Both records of a read/write lock can hold the waiter up, so the other one is tried
            // before giving up. Coming round to the first sibling means both have been seen.
            if (pSibling && pSibling != pFirstSibling)
            {
                pRec = pSibling;
                iEntry = UINT32_MAX;
                continue;
            }
        }

        /* Backtrack. */
        for (;;)
        {
            // With no steps left every path has been followed, and none led back to the searcher.
            if (pStack->c == 0)
                return VINF_SUCCESS;
            RTLOCKVALDDENTRY const *pEntry = &pStack->a[--pStack->c];
            PRTLOCKVALRECUNION pCandidate;
            uint32_t const uEntryMagic = RT_VALID_PTR(pEntry->pRec) ? lvMagic(pEntry->pRec) : 0;
            // An exclusive record had one owner to try, so what remains is its sibling.
            if (uEntryMagic == RTLOCKVALRECEXCL_MAGIC)
                pCandidate = lvLoad(pEntry->pRec->Excl.pSibling);
            else if (uEntryMagic == RTLOCKVALRECSHRD_MAGIC)
            {
                // Slots behind the one followed are still open. With 4 slots and slot 2 followed,
                // 3 < 4 resumes the record at slot 3. After slot 3 the test 4 < 4 fails and the
                // sibling is next. The whole position has to be restored, since the next push
                // saves it again.
                if (pEntry->iEntry + 1 < lvLoad(pEntry->pRec->Shared.cAllocated))
                {
                    pRec          = pEntry->pRec;
                    iEntry        = pEntry->iEntry;
                    pFirstSibling = pEntry->pFirstSibling;
                    enmState      = pEntry->enmState;
                    pThread       = pEntry->pThread;
                    break;
                }
                pCandidate = lvLoad(pEntry->pRec->Shared.pSibling);
            }
            else
                continue;
            if (!pCandidate || pCandidate == pEntry->pFirstSibling)
                continue;
            pRec          = pCandidate;
            iEntry        = UINT32_MAX;
            pFirstSibling = pEntry->pFirstSibling;
            enmState      = pEntry->enmState;
            pThread       = pEntry->pThread;
            break;
        }
    }
}

/** The deadlock report. */
static void rtLockValComplainAboutDeadlock(PRTLOCKVALDDSTACK pStack, PRTLOCKVALRECUNION pRec, PRTTHREADINT pThreadSelf,
                                           PCRTLOCKVALSRCPOS pSrcPos, int rc)
{
    if (lvIsQuiet())
        return;
    const char *pszWhat;
    switch (rc)
    {
        case VERR_SEM_LV_ILLEGAL_UPGRADE:   pszWhat = "Illegal lock upgrade!"; break;
        case VERR_SEM_LV_EXISTING_DEADLOCK: pszWhat = "Found existing deadlock!"; break;
        case VERR_SEM_LV_DEADLOCK:          pszWhat = "Detected deadlock!"; break;
        default:                            pszWhat = "!unexpected rc!"; break;
    }
    // When entry 0 of the chain is the record itself, null is passed so that the lock is printed
    // once, as #00 of the chain.
    rtLockValComplainFirst(pszWhat, pSrcPos, pThreadSelf, pStack->c > 0 && pStack->a[0].pRec == pRec ? NULL : pRec,
                           true);
    RTAssertMsg2AddWeak("---- start of deadlock chain - %u entries ----\n", pStack->c);
    for (uint32_t i = 0; i < pStack->c; i++)
    {
        char szPrefix[24];
        RTStrPrintf(szPrefix, sizeof(szPrefix), "#%02u: ", i);
        PRTLOCKVALRECUNION const pEntryRec = pStack->a[i].pRec;
        PRTLOCKVALRECUNION pShrdOwner = NULL;
        if (lvIsRecShared(pEntryRec))
        {
            // The slot is read again for the report, so table, range and magic are all checked
            // once more. If the owner has gone meanwhile, the shared record is printed in its
            // place.
            uint32_t const iOwner = pStack->a[i].iEntry;
            PRTLOCKVALRECSHRDOWN volatile *papOwners = lvLoad(pEntryRec->Shared.papOwners);
            if (papOwners && iOwner < lvLoad(pEntryRec->Shared.cAllocated))
            {
                PRTLOCKVALRECUNION pOwner = (PRTLOCKVALRECUNION)lvLoad(papOwners[iOwner]);
                if (RT_VALID_PTR(pOwner) && lvMagic(pOwner) == RTLOCKVALRECSHRDOWN_MAGIC)
                    pShrdOwner = pOwner;
            }
        }
        if (pShrdOwner)
        {
            rtLockValComplainAboutLock(szPrefix, pShrdOwner, "\n");
            // Shows what else the blocked owner holds, and only when it holds at least two
            // entries, since the line above already names the one.
            rtLockValComplainAboutLockStack(lvLoad(pShrdOwner->ShrdOwner.hThread), 5, 2, pShrdOwner);
        }
        else
        {
            rtLockValComplainAboutLock(szPrefix, pEntryRec, "\n");
            if (lvIsRecExcl(pEntryRec))
                rtLockValComplainAboutLockStack(lvLoad(pEntryRec->Excl.hThread), 5, 2, pEntryRec);
        }
    }
    RTAssertMsg2AddWeak("---- end of deadlock chain ----\n");
    rtLockValComplainPanic();
}

/** Deadlock detection before @a pThreadSelf blocks on @a pRec. */
static int rtLockValidatorDeadlockDetection(PRTLOCKVALRECUNION pRec, PRTTHREADINT pThreadSelf, PCRTLOCKVALSRCPOS pSrcPos)
{
    RTLOCKVALDDSTACK Stack;
    int rc = rtLockValidatorDdDoDetection(&Stack, pRec, pThreadSelf);
    if (RT_SUCCESS(rc))
        return VINF_SUCCESS;
    if (rc == VERR_TRY_AGAIN)
    {
        // A chain that changed during verification is searched again. The loop makes up to four
        // more searches, iLoop 0 to 3, which with the first makes five. If the chain still moves
        // after that the threads are making progress, and the wait is allowed.
        for (unsigned iLoop = 0; ; iLoop++)
        {
            rc = rtLockValidatorDdDoDetection(&Stack, pRec, pThreadSelf);
            if (RT_SUCCESS(rc))
                return VINF_SUCCESS;
            if (rc != VERR_TRY_AGAIN)
                break;
            if (iLoop >= 3)
                return VINF_SUCCESS;
            RTThreadYield();
        }
    }
    rtLockValComplainAboutDeadlock(&Stack, pRec, pThreadSelf, pSrcPos, rc);
    return rc;
}


/*
 * Exclusive records.
 */

/** Unlinks a record's sibling chain. */
static void rtLockValidatorUnlinkAllSiblings(PRTLOCKVALRECUNION pRec)
{
    // Clears one link at a time and goes to where it pointed. For two records linked to each other
    // it clears the first, then the second, comes back to the first, finds null and stops.
    PRTLOCKVALRECUNION pCur = pRec;
    for (;;)
    {
        PRTLOCKVALRECUNION volatile *ppSibling = lvSiblingPtr(pCur);
        if (!ppSibling)
            break;
        PRTLOCKVALRECUNION pNext = lvXchg(*ppSibling, (PRTLOCKVALRECUNION)NULL);
        if (!RT_VALID_PTR(pNext) || !lvSiblingPtr(pNext))
            break;
        pCur = pNext;
    }
}

/** Takes a record pointer out (storing null), deletes and frees the record. */
template<typename T> static void lvDestroyRecord(T **ppRec, void (*pfnDelete)(T *))
{
    // The pointer is taken out before anything is deleted, so a second call finds null and does
    // nothing.
    T *pRec = __atomic_exchange_n(ppRec, (T *)NULL, __ATOMIC_ACQ_REL);
    if (pRec)
    {
        pfnDelete(pRec);
        RTMemFree(pRec);
    }
}

/** Sets a live record's sub-class; the previous one, or 0 when refused. */
static uint32_t lvSetSubClass(bool fLive, uint32_t volatile *puSubClass, uint32_t uSubClass)
{
    // The live test has to come first, as callers pass a null field pointer for a record that is
    // not live.
    if (!fLive || !lvIsValidSubClass(uSubClass))
        return RTLOCKVAL_SUB_CLASS_INVALID;
    return lvXchg(*puSubClass, uSubClass);
}

/** Allocates a record for the Create forms; null (and VERR_NO_MEMORY) on failure. */
template<typename T> static int lvAllocRecord(T **ppRec)
{
    T *pRec = (T *)RTMemAllocTag(sizeof(T), "lockvalidator.cpp");
    *ppRec = pRec;
    return pRec ? VINF_SUCCESS : VERR_NO_MEMORY;
}

/** Adopts the calling thread for a nil handle. */
static inline PRTTHREADINT lvThreadOrSelf(RTTHREAD hThread)
{
    return hThread != NIL_RTTHREAD ? hThread : RTThreadSelfAutoAdopt();
}

RTDECL(void) RTLockValidatorRecExclInitV(PRTLOCKVALRECEXCL pRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                         bool fEnabled, const char *pszNameFmt, va_list va) RT_NOEXCEPT
{
    // The global switch is read once and its value stays with the record. A record made while the
    // validator was off stays inactive for its whole life, and most of its operations return at
    // once.
    pRec->fEnabled = fEnabled && RTLockValidatorIsEnabled();
    pRec->afReserved[0] = pRec->afReserved[1] = pRec->afReserved[2] = 0;
    lvSrcPosCopy(&pRec->SrcPos, NULL);
    pRec->hThread    = NIL_RTTHREAD;
    pRec->pDown      = NULL;
    pRec->cRecursion = 0;
    pRec->uSubClass  = uSubClass;
    // The record holds its own reference on the class until it is deleted. A handle that is nil or
    // not live leaves the record without a class, which takes it out of the order check.
    pRec->hClass     = rtLockValidatorClassValidateAndRetain(hClass);
    pRec->hLock      = hLock;
    pRec->pSibling   = NULL;
    if (pszNameFmt)
    {
        va_list vaCopy;
        va_copy(vaCopy, va);
        RTStrPrintfV(pRec->szName, sizeof(pRec->szName), pszNameFmt, vaCopy);
        va_end(vaCopy);
    }
    else
        RTStrPrintf(pRec->szName, sizeof(pRec->szName), "anon-excl-%u",
                    __atomic_fetch_add(&g_cLockValAnonExcl, 1, __ATOMIC_ACQ_REL));
    // Stored last, so no other thread accepts the record before all its fields are set.
    lvStore(pRec->u32Magic, RTLOCKVALRECEXCL_MAGIC);

    // Initialising an exclusive record runs the set-up while the crossroads lock does not exist
    // yet, so that later walks and deletions have it to work with.
    if (lvLoad(g_hLockValidatorXRoads) == NIL_RTSEMXROADS)
        rtLockValidatorLazyInit();
}

RTDECL(void) RTLockValidatorRecExclInit(PRTLOCKVALRECEXCL pRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                        bool fEnabled, const char *pszNameFmt, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszNameFmt);
    RTLockValidatorRecExclInitV(pRec, hClass, uSubClass, hLock, fEnabled, pszNameFmt, va);
    va_end(va);
}

RTDECL(int) RTLockValidatorRecExclCreateV(PRTLOCKVALRECEXCL *ppRec, RTLOCKVALCLASS hClass, uint32_t uSubClass,
                                          void *hLock, bool fEnabled, const char *pszNameFmt, va_list va) RT_NOEXCEPT
{
    int rc = lvAllocRecord(ppRec);
    if (RT_SUCCESS(rc))
        RTLockValidatorRecExclInitV(*ppRec, hClass, uSubClass, hLock, fEnabled, pszNameFmt, va);
    return rc;
}

RTDECL(int) RTLockValidatorRecExclCreate(PRTLOCKVALRECEXCL *ppRec, RTLOCKVALCLASS hClass, uint32_t uSubClass,
                                         void *hLock, bool fEnabled, const char *pszNameFmt, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszNameFmt);
    int rc = RTLockValidatorRecExclCreateV(ppRec, hClass, uSubClass, hLock, fEnabled, pszNameFmt, va);
    va_end(va);
    return rc;
}

RTDECL(void) RTLockValidatorRecExclDelete(PRTLOCKVALRECEXCL pRec) RT_NOEXCEPT
{
    // Covers a record deleted before, whose magic no longer matches. Deletion does not take the
    // record off a lock stack, and a walk that meets the dead magic ends there, so the lock should
    // be released first.
    if (!lvIsRecExcl((PRTLOCKVALRECUNION)pRec))
        return;
    RTSEMXROADS hXRoads = lvDestructEnter();
    // The dead magic comes first, so that searches starting now turn away from the record before
    // its owner, class and siblings are cleared.
    lvStore(pRec->u32Magic, RTLOCKVALRECEXCL_MAGIC_DEAD);
    (void)lvXchg(pRec->hThread, NIL_RTTHREAD);
    PRTLOCKVALCLASSINT pClass = lvXchg(*(PRTLOCKVALCLASSINT volatile *)&pRec->hClass, (PRTLOCKVALCLASSINT)NULL);
    if (lvLoad(pRec->pSibling))
        rtLockValidatorUnlinkAllSiblings((PRTLOCKVALRECUNION)pRec);
    lvDestructLeave(hXRoads);
    // Done after the crossroads section has been left, because the last release destroys the class
    // and frees its memory. That needs no protection from table walks and would only hold them up.
    if (lvIsClassLive(pClass))
        rtLockValidatorClassRelease(pClass);
}

RTDECL(void) RTLockValidatorRecExclDestroy(PRTLOCKVALRECEXCL *ppRec) RT_NOEXCEPT
{
    lvDestroyRecord(ppRec, RTLockValidatorRecExclDelete);
}

RTDECL(uint32_t) RTLockValidatorRecExclSetSubClass(PRTLOCKVALRECEXCL pRec, uint32_t uSubClass) RT_NOEXCEPT
{
    bool const fLive = lvIsRecExcl((PRTLOCKVALRECUNION)pRec);
    return lvSetSubClass(fLive, fLive ? &pRec->uSubClass : NULL, uSubClass);
}

RTDECL(void) RTLockValidatorRecExclSetOwner(PRTLOCKVALRECEXCL pRec, RTTHREAD hThreadSelf, PCRTLOCKVALSRCPOS pSrcPos,
                                            bool fFirstRecursion) RT_NOEXCEPT
{
    // The parameter is ignored. Whether this is a nested take is decided by comparing the record's
    // owner with the thread.
    RT_NOREF(fFirstRecursion);
    PRTLOCKVALRECUNION pRecU = (PRTLOCKVALRECUNION)pRec;
    if (!lvIsRecExcl(pRecU) || !pRec->fEnabled)
        return;
    PRTTHREADINT pThread = lvThreadOrSelf(hThreadSelf);
    if (!lvIsThreadLive(pThread))
        return;
    // Counts every level and not only the first, and the release takes one off for every level.
    // The order of the two branches below does not matter to it.
    __atomic_add_fetch(&pThread->LockValidator.cWriteLocks, 1, __ATOMIC_ACQ_REL);
    if (lvLoad(pRec->hThread) == pThread)
    {
        __atomic_add_fetch(&pRec->cRecursion, 1, __ATOMIC_ACQ_REL);
        rtLockValidatorStackPushRecursion(pThread, pRecU, pSrcPos);
    }
    else
    {
        // Position and count are written before the owner, so a report or search that sees the
        // owner also sees where the lock was taken. The stack entry comes last, when the record is
        // complete.
        lvSrcPosCopy(&pRec->SrcPos, pSrcPos);
        lvStore(pRec->cRecursion, (uint32_t)1);
        lvStore(pRec->hThread, pThread);
        rtLockValidatorStackPushAt(pThread, pRecU, &pRecU->Excl.pDown);
    }
}

/** Releases one level of an exclusive record. */
static LV_FORCE_INLINE void rtLockValidatorRecExclReleaseOwnerUnchecked(PRTLOCKVALRECUNION pRec)
{
    // A record without an owner has nothing to give back. This is also the case after
    // rtLockValidatorDeleteThread has taken the owner out of a record its thread still held.
    PRTTHREADINT pThread = lvLoad(pRec->Excl.hThread);
    if (!RT_VALID_PTR(pThread))
        return;
    __atomic_sub_fetch(&pThread->LockValidator.cWriteLocks, 1, __ATOMIC_ACQ_REL);
    /* The count needs an atomic decrement only where the release comes from
       another thread than the owner; the owner itself is its only writer. */
    uint32_t cRecursion;
    // The thread's key is its native identifier, so this tells whether the owner itself is
    // releasing. The owner can then use a plain load and store and save the cost of an atomic
    // operation on the common path.
    if (lvLoad(pThread->Core.Key) == (uintptr_t)RTThreadNativeSelf())
    {
        cRecursion = lvLoad(pRec->Excl.cRecursion) - 1;
        lvStore(pRec->Excl.cRecursion, cRecursion);
    }
    else
        cRecursion = __atomic_sub_fetch(&pRec->Excl.cRecursion, 1, __ATOMIC_ACQ_REL);
    if (cRecursion == 0)
    {
        // The entry must be off the stack before the owner is cleared, because the next owner uses
        // the same below link in this record. Going from 2 to 1 takes the other branch and removes
        // just the newest recursion entry.
        rtLockValidatorStackUnlinkAt(pThread, pRec, &pRec->Excl.pDown);
        lvStore(pRec->Excl.hThread, NIL_RTTHREAD);
    }
    else
        rtLockValidatorStackPopRecursion(pThread, pRec);
}

RTDECL(int) RTLockValidatorRecExclReleaseOwner(PRTLOCKVALRECEXCL pRec, bool fFinalRecursion) RT_NOEXCEPT
{
    RT_NOREF(fFinalRecursion);
    PRTLOCKVALRECUNION pRecU = (PRTLOCKVALRECUNION)pRec;
    // Locks that carry no validator record pass null, which counts as success. A record with a
    // wrong magic is an error.
    if (!pRecU)
        return VINF_SUCCESS;
    if (!lvIsRecExcl(pRecU))
        return VERR_SEM_LV_INVALID_PARAMETER;
    if (!pRec->fEnabled)
        return VINF_SUCCESS;
    // The check runs before any change, so when it fails the record is still owned and still on
    // the stack.
    if (lvWantsReleaseOrderCheck(pRec->hClass))
    {
        int rc = rtLockValidatorStackCheckReleaseOrder(lvLoad(pRec->hThread), pRecU);
        if (RT_FAILURE(rc))
            return rc;
    }
    rtLockValidatorRecExclReleaseOwnerUnchecked(pRecU);
    return VINF_SUCCESS;
}

RTDECL(void) RTLockValidatorRecExclReleaseOwnerUnchecked(PRTLOCKVALRECEXCL pRec) RT_NOEXCEPT
{
    PRTLOCKVALRECUNION pRecU = (PRTLOCKVALRECUNION)pRec;
    if (!lvIsRecExcl(pRecU) || !pRec->fEnabled)
        return;
    rtLockValidatorRecExclReleaseOwnerUnchecked(pRecU);
}

/** Nesting by the owner; @a pszWhat names the complaint when the class refuses it. */
static int rtLockValidatorRecExclRecursionWorker(PRTLOCKVALRECUNION pRecU, PCRTLOCKVALSRCPOS pSrcPos, const char *pszWhat)
{
    // Nesting booked here does not touch the owner's write-lock count, and neither does the
    // unwind. A level added by a recursion call should therefore be undone by an unwind call,
    // since RTLockValidatorRecExclReleaseOwner would also lower that count.
    PRTLOCKVALRECEXCL pRec = &pRecU->Excl;
    PRTTHREADINT pOwner = lvLoad(pRec->hThread);
    // There must already be an owner to nest under. The work is done for the thread in the owner
    // field and not compared with the calling thread, so the caller has to be that owner.
    if (!pOwner || lvLoad(pRec->cRecursion) == 0)
        return VERR_SEM_LV_INVALID_PARAMETER;
    PRTLOCKVALCLASSINT pClass = pRec->hClass;
    if (pClass && !pClass->fRecursionOk)
    {
        rtLockValComplainFirst(pszWhat, pSrcPos, pOwner, pRecU, true);
        rtLockValComplainPanic();
        return VERR_SEM_LV_NESTED;
    }
    __atomic_add_fetch(&pRec->cRecursion, 1, __ATOMIC_ACQ_REL);
    rtLockValidatorStackPushRecursion(pOwner, pRecU, pSrcPos);
    return VINF_SUCCESS;
}

RTDECL(int) RTLockValidatorRecExclRecursion(PRTLOCKVALRECEXCL pRec, PCRTLOCKVALSRCPOS pSrcPos) RT_NOEXCEPT
{
    PRTLOCKVALRECUNION pRecU = (PRTLOCKVALRECUNION)pRec;
    if (!pRecU)
        return VINF_SUCCESS;
    if (!lvIsRecExcl(pRecU))
        return VERR_SEM_LV_INVALID_PARAMETER;
    if (!pRec->fEnabled)
        return VINF_SUCCESS;
    return rtLockValidatorRecExclRecursionWorker(pRecU, pSrcPos, "Recursion not allowed by the class!");
}

/** Undoes one nested level. */
static int rtLockValidatorRecExclUnwindWorker(PRTLOCKVALRECUNION pRecU)
{
    PRTLOCKVALRECEXCL pRec = &pRecU->Excl;
    PRTTHREADINT pOwner = lvLoad(pRec->hThread);
    // The last level cannot be unwound. It belongs to RTLockValidatorRecExclReleaseOwner, which
    // also clears the owner and removes the record from the stack.
    if (!pOwner || lvLoad(pRec->cRecursion) <= 1)
        return VERR_SEM_LV_INVALID_PARAMETER;
    if (lvWantsReleaseOrderCheck(pRec->hClass))
    {
        int rc = rtLockValidatorStackCheckReleaseOrder(pOwner, pRecU);
        if (RT_FAILURE(rc))
            return rc;
    }
    __atomic_sub_fetch(&pRec->cRecursion, 1, __ATOMIC_ACQ_REL);
    rtLockValidatorStackPopRecursion(pOwner, pRecU);
    return VINF_SUCCESS;
}

RTDECL(int) RTLockValidatorRecExclUnwind(PRTLOCKVALRECEXCL pRec) RT_NOEXCEPT
{
    PRTLOCKVALRECUNION pRecU = (PRTLOCKVALRECUNION)pRec;
    if (!pRecU)
        return VINF_SUCCESS;
    if (!lvIsRecExcl(pRecU))
        return VERR_SEM_LV_INVALID_PARAMETER;
    if (!pRec->fEnabled)
        return VINF_SUCCESS;
    return rtLockValidatorRecExclUnwindWorker(pRecU);
}

/** Whether the second record of a mixed operation is a live shared or exclusive record. */
static inline bool lvIsMixedOk(PRTLOCKVALRECCORE pRecMixed)
{
    PRTLOCKVALRECUNION pMixed = (PRTLOCKVALRECUNION)pRecMixed;
    return lvIsRecShared(pMixed) || lvIsRecExcl(pMixed);
}

RTDECL(int) RTLockValidatorRecExclRecursionMixed(PRTLOCKVALRECEXCL pRec, PRTLOCKVALRECCORE pRecMixed,
                                                 PCRTLOCKVALSRCPOS pSrcPos) RT_NOEXCEPT
{
    PRTLOCKVALRECUNION pRecU = (PRTLOCKVALRECUNION)pRec;
    if (!pRecU)
        return VINF_SUCCESS;
    // The second record is only checked for being live and of a known kind. The nested level is
    // booked on the exclusive record alone, so taking the read side as the writer adds nothing to
    // the shared record's owners.
    if (!lvIsMixedOk(pRecMixed) || !lvIsRecExcl(pRecU))
        return VERR_SEM_LV_INVALID_PARAMETER;
    if (!pRec->fEnabled)
        return VINF_SUCCESS;
    return rtLockValidatorRecExclRecursionWorker(pRecU, pSrcPos, "Mixed recursion not allowed by the class!");
}

RTDECL(int) RTLockValidatorRecExclUnwindMixed(PRTLOCKVALRECEXCL pRec, PRTLOCKVALRECCORE pRecMixed) RT_NOEXCEPT
{
    PRTLOCKVALRECUNION pRecU = (PRTLOCKVALRECUNION)pRec;
    if (!pRecU)
        return VINF_SUCCESS;
    if (!lvIsMixedOk(pRecMixed) || !lvIsRecExcl(pRecU))
        return VERR_SEM_LV_INVALID_PARAMETER;
    if (!pRec->fEnabled)
        return VINF_SUCCESS;
    return rtLockValidatorRecExclUnwindWorker(pRecU);
}

RTDECL(int) RTLockValidatorRecExclCheckOrder(PRTLOCKVALRECEXCL pRec, RTTHREAD hThreadSelf, PCRTLOCKVALSRCPOS pSrcPos,
                                             RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    PRTLOCKVALRECUNION pRecU = (PRTLOCKVALRECUNION)pRec;
    if (!pRecU)
        return VINF_SUCCESS;
    if (!lvIsRecExcl(pRecU))
        return VERR_SEM_LV_INVALID_PARAMETER;
    PRTLOCKVALCLASSINT pClass = pRec->hClass;
    // Waits shorter than the class's minimum are not checked. With a minimum of 1 a try with 0 ms
    // passes unchecked, and RT_INDEFINITE_WAIT as the minimum turns the check off for every wait.
    if (   !pRec->fEnabled
        || !pClass
        || pClass->cMsMinOrder == RT_INDEFINITE_WAIT
        || cMillies < pClass->cMsMinOrder)
        return VINF_SUCCESS;
    PRTTHREADINT pThread = lvThreadOrSelf(hThreadSelf);
    if (pThread == NIL_RTTHREAD)
        return VERR_SEM_LV_INTERNAL_ERROR;
    if (!lvIsThreadLive(pThread))
        return VERR_SEM_LV_INVALID_PARAMETER;
    // Taking a lock the thread already owns cannot create a new order between locks. Whether
    // nesting is allowed is decided elsewhere.
    if (lvLoad(pRec->hThread) == pThread)
        return VINF_SUCCESS;
    return rtLockValidatorStackCheckLockingOrder(pClass, lvLoad(pRec->uSubClass), pThread, pRecU, pSrcPos);
}

/** Marks the thread as about to sleep on a record (blocking-check steps 1 to 3 after the record checks). */
static int rtLockValidatorBlockingMark(PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec, PCRTLOCKVALSRCPOS pSrcPos,
                                       RTTHREADSTATE enmSleepState, RTTHREADSTATE *penmThreadState)
{
    if (!lvIsThreadLive(pThread))
        return VERR_SEM_LV_INVALID_PARAMETER;
    // States below RTTHREADSTATE_CRITSECT are not sleep states, and marking a thread with one
    // would hide its wait from the search.
    if (enmSleepState < RTTHREADSTATE_CRITSECT)
        return VERR_SEM_LV_INVALID_PARAMETER;
    // A running thread gets the requested sleep state. An initializing or terminated one keeps its
    // state, which other code may still depend on. Any other state means the thread is already
    // marked as waiting, and a second mark would overwrite the first.
    RTTHREADSTATE const enmThreadState = lvLoad(pThread->enmState);
    if (enmThreadState == RTTHREADSTATE_INITIALIZING || enmThreadState == RTTHREADSTATE_TERMINATED)
        enmSleepState = enmThreadState;
    else if (enmThreadState != RTTHREADSTATE_RUNNING)
        return VERR_SEM_LV_INVALID_PARAMETER;
    *penmThreadState = enmThreadState;

    (void)lvXchg(pThread->LockValidator.pRec, pRec);
    // The wait record was published just above and the sleep state follows last. A search that
    // sees the thread asleep therefore also finds the record it sleeps on.
    lvSrcPosCopy(&pThread->LockValidator.SrcPos, pSrcPos);
    lvStore(pThread->LockValidator.fInValidator, true);
    lvStore(pThread->LockValidator.enmRecState, enmSleepState);
    (void)lvXchg(pThread->enmState, enmSleepState);
    return VINF_SUCCESS;
}

/** Ends a blocking check: success leaves the mark, failure restores the thread. */
static int rtLockValidatorBlockingDone(PRTTHREADINT pThread, RTTHREADSTATE enmThreadState, bool fReallySleeping, int rc)
{
    // On success the thread stays marked for the sleep that follows, because other threads'
    // searches must see this wait. On failure there will be no sleep, so the old state returns and
    // the wait record is cleared after it.
    if (RT_SUCCESS(rc))
        (void)lvXchg(pThread->fReallySleeping, fReallySleeping);
    else
    {
        (void)lvXchg(pThread->enmState, enmThreadState);
        (void)lvXchg(pThread->LockValidator.pRec, (PRTLOCKVALRECUNION)NULL);
    }
    lvStore(pThread->LockValidator.fInValidator, false);
    return rc;
}

RTDECL(int) RTLockValidatorRecExclCheckBlocking(PRTLOCKVALRECEXCL pRec, RTTHREAD hThreadSelf, PCRTLOCKVALSRCPOS pSrcPos,
                                                bool fRecursiveOk, RTMSINTERVAL cMillies, RTTHREADSTATE enmSleepState,
                                                bool fReallySleeping) RT_NOEXCEPT
{
    PRTLOCKVALRECUNION pRecU = (PRTLOCKVALRECUNION)pRec;
    if (!pRecU)
        return VINF_SUCCESS;
    if (!lvIsRecExcl(pRecU))
        return VERR_SEM_LV_INVALID_PARAMETER;
    if (!pRec->fEnabled)
        return VINF_SUCCESS;
    // A nil handle is not replaced by the calling thread here, in contrast to the order check. The
    // marking step refuses it.
    PRTTHREADINT pThread = hThreadSelf;
    RTTHREADSTATE enmThreadState = RTTHREADSTATE_RUNNING;
    int rc = rtLockValidatorBlockingMark(pThread, pRecU, pSrcPos, enmSleepState, &enmThreadState);
    if (RT_FAILURE(rc))
        return rc;

    PRTLOCKVALCLASSINT pClass = pRec->hClass;
    // The cases go from cheap to costly: nesting first, then waits shorter than the class wants
    // examined, then an owner that is not asleep on a lock without a sibling, which can still
    // release it. What is left gets the full search. With a minimum of 1 ms a wait of 0 is skipped
    // and a wait of 1 is examined.
    PRTTHREADINT const pOwner = lvLoad(pRec->hThread);
    if (pOwner == pThread)
    {
        // Nesting needs the consent of both the caller and the class. When it is granted no search
        // is made, as a thread does not block on a lock it owns.
        if (!fRecursiveOk || (pClass && !pClass->fRecursionOk))
        {
            rtLockValComplainFirst("Recursion not allowed!", pSrcPos, pThread, pRecU, true);
            rtLockValComplainPanic();
            rc = VERR_SEM_LV_NESTED;
        }
    }
    else if (pClass && (pClass->cMsMinDeadlock == RT_INDEFINITE_WAIT || pClass->cMsMinDeadlock > cMillies))
    { /* detection not wanted for waits this short */ }
    else if (   !lvLoad(pRec->pSibling)
             && (!lvIsThreadLive(pOwner) || !RTTHREAD_IS_SLEEPING(lvLoad(pOwner->enmState))))
    { /* the simple case: the owner can still release */ }
    else
        rc = rtLockValidatorDeadlockDetection(pRecU, pThread, pSrcPos);

    return rtLockValidatorBlockingDone(pThread, enmThreadState, fReallySleeping, rc);
}

RTDECL(int) RTLockValidatorRecExclCheckOrderAndBlocking(PRTLOCKVALRECEXCL pRec, RTTHREAD hThreadSelf,
                                                        PCRTLOCKVALSRCPOS pSrcPos, bool fRecursiveOk,
                                                        RTMSINTERVAL cMillies, RTTHREADSTATE enmSleepState,
                                                        bool fReallySleeping) RT_NOEXCEPT
{
    // The order check goes first because it leaves the thread unmarked. If it fails there is
    // nothing to undo.
    int rc = RTLockValidatorRecExclCheckOrder(pRec, hThreadSelf, pSrcPos, cMillies);
    if (RT_SUCCESS(rc))
        rc = RTLockValidatorRecExclCheckBlocking(pRec, hThreadSelf, pSrcPos, fRecursiveOk, cMillies, enmSleepState,
                                                 fReallySleeping);
    return rc;
}

RTDECL(int) RTLockValidatorRecMakeSiblings(PRTLOCKVALRECCORE pRec1, PRTLOCKVALRECCORE pRec2) RT_NOEXCEPT
{
    PRTLOCKVALRECUNION p1 = (PRTLOCKVALRECUNION)pRec1;
    PRTLOCKVALRECUNION p2 = (PRTLOCKVALRECUNION)pRec2;
    // A pair consists of one exclusive and one shared record, given in either order. Both links
    // are set, as the search may arrive at either side and needs the way to the other. Two records
    // of the same kind are refused.
    if (lvIsRecExcl(p1) && lvIsRecShared(p2))
    {
        lvStore(p1->Excl.pSibling, p2);
        lvStore(p2->Shared.pSibling, p1);
        return VINF_SUCCESS;
    }
    if (lvIsRecShared(p1) && lvIsRecExcl(p2))
    {
        lvStore(p1->Shared.pSibling, p2);
        lvStore(p2->Excl.pSibling, p1);
        return VINF_SUCCESS;
    }
    return VERR_SEM_LV_INVALID_PARAMETER;
}


/*
 * Shared records.
 */

/** Takes the small lock guarding the kept heap owner records. */
static void lvKeepLock(void)
{
    // Yields while waiting instead of blocking. The holders do no more than move a few pointers,
    // and one lock for all records is enough for that.
    while (__atomic_exchange_n(&g_fLockValKeepLock, true, __ATOMIC_ACQUIRE))
        RTThreadYield();
}

static void lvKeepUnlock(void)
{
    __atomic_store_n(&g_fLockValKeepLock, false, __ATOMIC_RELEASE);
}

/** The owner-table block behind a table pointer (one link word precedes the slots). */
static inline void **lvTableBlock(PRTLOCKVALRECSHRDOWN volatile *papOwners)
{
    // A table for 4 owners is a block of 5 words with the slots at words 1 to 4, so stepping back
    // one word gives the address to free. Word 0 links the block into the list of replaced tables.
    return (void **)papOwners - 1;
}

RTDECL(void) RTLockValidatorRecSharedInitV(PRTLOCKVALRECSHRD pRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                           bool fSignaller, bool fEnabled, const char *pszNameFmt, va_list va) RT_NOEXCEPT
{
    pRec->uSubClass      = uSubClass;
    pRec->hClass         = rtLockValidatorClassValidateAndRetain(hClass);
    pRec->hLock          = hLock;
    pRec->fEnabled       = fEnabled && RTLockValidatorIsEnabled();
    pRec->fSignaller     = fSignaller;
    pRec->pSibling       = NULL;
    pRec->cEntries       = 0;
    pRec->uReserved      = 0;
    // No table is allocated here. With 0 slots the first owner always exceeds the capacity, and
    // rtLockValidatorRecSharedMakeRoom then creates the table.
    pRec->cAllocated     = 0;
    pRec->fReallocating  = false;
    pRec->fReserved      = false;
    pRec->papOwners      = NULL;
    pRec->pRetiredTables = NULL;
    pRec->pFreeOwners    = NULL;
    if (pszNameFmt)
    {
        va_list vaCopy;
        va_copy(vaCopy, va);
        RTStrPrintfV(pRec->szName, sizeof(pRec->szName), pszNameFmt, vaCopy);
        va_end(vaCopy);
    }
    else
        RTStrPrintf(pRec->szName, sizeof(pRec->szName), "anon-shrd-%u",
                    __atomic_fetch_add(&g_cLockValAnonShrd, 1, __ATOMIC_ACQ_REL));
    // The record becomes visible to the checks only now, when the empty table and the empty lists
    // are in place.
    lvStore(pRec->u32Magic, RTLOCKVALRECSHRD_MAGIC);
}

RTDECL(void) RTLockValidatorRecSharedInit(PRTLOCKVALRECSHRD pRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                          bool fSignaller, bool fEnabled, const char *pszNameFmt, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszNameFmt);
    RTLockValidatorRecSharedInitV(pRec, hClass, uSubClass, hLock, fSignaller, fEnabled, pszNameFmt, va);
    va_end(va);
}

RTDECL(int) RTLockValidatorRecSharedCreateV(PRTLOCKVALRECSHRD *ppRec, RTLOCKVALCLASS hClass, uint32_t uSubClass,
                                            void *hLock, bool fSignaller, bool fEnabled,
                                            const char *pszNameFmt, va_list va) RT_NOEXCEPT
{
    int rc = lvAllocRecord(ppRec);
    if (RT_SUCCESS(rc))
        RTLockValidatorRecSharedInitV(*ppRec, hClass, uSubClass, hLock, fSignaller, fEnabled, pszNameFmt, va);
    return rc;
}

RTDECL(int) RTLockValidatorRecSharedCreate(PRTLOCKVALRECSHRD *ppRec, RTLOCKVALCLASS hClass, uint32_t uSubClass,
                                           void *hLock, bool fSignaller, bool fEnabled,
                                           const char *pszNameFmt, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszNameFmt);
    int rc = RTLockValidatorRecSharedCreateV(ppRec, hClass, uSubClass, hLock, fSignaller, fEnabled, pszNameFmt, va);
    va_end(va);
    return rc;
}

RTDECL(void) RTLockValidatorRecSharedDelete(PRTLOCKVALRECSHRD pRec) RT_NOEXCEPT
{
    if (!lvIsRecShared((PRTLOCKVALRECUNION)pRec))
        return;
    RTSEMXROADS hXRoads = lvDestructEnter();
    // The flag keeps the table from being replaced while it is freed here. If another thread has
    // it, the section is left and the other direction passed through before the next try, so that
    // thread and the waiting walkers can move on.
    while (!lvCmpXchg(pRec->fReallocating, true, false))
    {
        lvDestructLeave(hXRoads);
        lvDetectionLeave(lvDetectionEnter());
        hXRoads = lvDestructEnter();
    }

    lvStore(pRec->u32Magic, RTLOCKVALRECSHRD_MAGIC_DEAD);
    PRTLOCKVALCLASSINT pClass = lvXchg(*(PRTLOCKVALCLASSINT volatile *)&pRec->hClass, (PRTLOCKVALCLASSINT)NULL);
    // The readers load the count first and the table afterwards, and test the table for null. With
    // either pointer they then find no slot they could read.
    lvStore(pRec->cAllocated, (uint32_t)0);
    PRTLOCKVALRECSHRDOWN volatile *papOwners = lvXchg(pRec->papOwners, (PRTLOCKVALRECSHRDOWN volatile *)NULL);
    if (papOwners)
        RTMemFree(lvTableBlock(papOwners));
    void *pvRetired = lvXchg(pRec->pRetiredTables, (void *)NULL);
    while (pvRetired)
    {
        // The first word of each replaced table links to the next, so it has to be read before the
        // block is freed.
        void *pvNext = *(void **)pvRetired;
        RTMemFree(pvRetired);
        pvRetired = pvNext;
    }
    // The magic was changed before this lock is taken, and rtLockValidatorRecSharedFreeOwner tests
    // it under the same lock. An owner record given back at the same time is therefore either
    // already in this list or freed by the thread giving it back.
    lvKeepLock();
    PRTLOCKVALRECSHRDOWN pKept = lvXchg(pRec->pFreeOwners, (PRTLOCKVALRECSHRDOWN)NULL);
    lvKeepUnlock();
    while (pKept)
    {
        // The kept owner records are off every lock stack, so their below link serves as the list
        // link.
        PRTLOCKVALRECSHRDOWN pNext = (PRTLOCKVALRECSHRDOWN)pKept->pDown;
        RTMemFree(pKept);
        pKept = pNext;
    }
    if (lvLoad(pRec->pSibling))
        rtLockValidatorUnlinkAllSiblings((PRTLOCKVALRECUNION)pRec);
    lvStore(pRec->fReallocating, false);
    lvDestructLeave(hXRoads);

    if (lvIsClassLive(pClass))
        rtLockValidatorClassRelease(pClass);
}

RTDECL(void) RTLockValidatorRecSharedDestroy(PRTLOCKVALRECSHRD *ppRec) RT_NOEXCEPT
{
    lvDestroyRecord(ppRec, RTLockValidatorRecSharedDelete);
}

RTDECL(uint32_t) RTLockValidatorRecSharedSetSubClass(PRTLOCKVALRECSHRD pRec, uint32_t uSubClass) RT_NOEXCEPT
{
    bool const fLive = lvIsRecShared((PRTLOCKVALRECUNION)pRec);
    return lvSetSubClass(fLive, fLive ? &pRec->uSubClass : NULL, uSubClass);
}

/** The owner record of a thread and its slot, or null. */
static PRTLOCKVALRECSHRDOWN rtLockValidatorRecSharedFindOwner(PRTLOCKVALRECSHRD pShared, PRTTHREADINT pThread,
                                                              uint32_t *piEntry)
{
    PRTLOCKVALRECSHRDOWN pFound = NULL;
    RTSEMXROADS hXRoads = lvDetectionEnter();
    // The count is read before the table, as in the deadlock search, so it does not exceed the
    // table that is then used.
    uint32_t const cAllocated = lvLoad(pShared->cAllocated);
    PRTLOCKVALRECSHRDOWN volatile *papOwners = lvLoad(pShared->papOwners);
    if (papOwners)
        for (uint32_t i = 0; i < cAllocated; i++)
        {
            PRTLOCKVALRECSHRDOWN pEntry = lvLoad(papOwners[i]);
            if (pEntry && lvLoad(pEntry->hThread) == pThread)
            {
                if (piEntry)
                    *piEntry = i;
                pFound = pEntry;
                break;
            }
        }
    // The entry is used after the direction has been left. It stays readable, because heap owner
    // records are kept until the shared record is deleted and the others lie inside the thread
    // record.
    lvDetectionLeave(hXRoads);
    return pFound;
}

static PRTLOCKVALRECSHRDOWN rtLockValidatorRecSharedAllocOwner(PRTLOCKVALRECSHRD pShared, PRTTHREADINT pThread,
                                                               PCRTLOCKVALSRCPOS pSrcPos)
{
    PRTLOCKVALRECSHRDOWN pEntry = NULL;
    uint32_t const bmFree = lvLoad(pThread->LockValidator.bmFreeShrdOwners);
    if (bmFree)
    {
        // Takes the lowest free slot: a map of binary 1100 gives slot 2. If another operation
        // claimed the bit between the load and the fetch, there is no second try and the heap path
        // takes over.
        unsigned const iBit = (unsigned)__builtin_ctz(bmFree);
        uint32_t const fBit = UINT32_C(1) << iBit;
        if (__atomic_fetch_and(&pThread->LockValidator.bmFreeShrdOwners, ~fBit, __ATOMIC_ACQ_REL) & fBit)
        {
            // The slot lies inside the thread record, so a reference is taken on the thread for as
            // long as the slot is in use. rtLockValidatorRecSharedFreeOwner gives it back.
            pEntry = &pThread->LockValidator.aShrdOwners[iBit];
            pEntry->fStaticAlloc = true;
            rtThreadRetainValid(pThread);
        }
    }
    if (!pEntry)
    {
        /* A heap owner given back earlier to this record first, then the heap. */
        lvKeepLock();
        pEntry = lvLoad(pShared->pFreeOwners);
        if (pEntry)
            lvStore(pShared->pFreeOwners, (PRTLOCKVALRECSHRDOWN)pEntry->pDown);
        // The allocation happens after this unlock, so the small lock is held for the list step
        // alone.
        lvKeepUnlock();
        if (!pEntry)
        {
            pEntry = (PRTLOCKVALRECSHRDOWN)RTMemAllocTag(sizeof(*pEntry), "lockvalidator.cpp");
            if (!pEntry)
                return NULL;
        }
        // Decides later whether the record goes back to the thread's bit map or to the shared
        // record's list, so it has to be right for reused records too.
        pEntry->fStaticAlloc = false;
    }

    lvStore(pEntry->pDown, (PRTLOCKVALRECUNION)NULL);
    lvStore(pEntry->cRecursion, (uint16_t)1);
    lvStore(pEntry->fInUse, (uint8_t)1);
    lvStore(pEntry->pSharedRec, pShared);
    lvStore(pEntry->hThread, pThread);
    lvSrcPosCopy(&pEntry->SrcPos, pSrcPos);
    // The magic is set once thread and shared record are in place, so a scan does not accept a
    // half-filled owner. The entry is still in no table at this point.
    lvStore(pEntry->u32Magic, RTLOCKVALRECSHRDOWN_MAGIC);
    return pEntry;
}

static void rtLockValidatorRecSharedFreeOwner(PRTLOCKVALRECSHRDOWN pEntry)
{
    if (!pEntry)
        return;
    // The magic dies before the thread is cleared, so scans that check it pass over the entry
    // instead of reading a nil owner.
    lvStore(pEntry->u32Magic, RTLOCKVALRECSHRDOWN_MAGIC_DEAD);
    PRTTHREADINT pThread = lvXchg(pEntry->hThread, NIL_RTTHREAD);
    lvStore(pEntry->fInUse, (uint8_t)0);

    if (pEntry->fStaticAlloc)
    {
        if (lvIsThreadLive(pThread))
        {
            // Turns the entry's address into its slot number: an entry three sizes behind the
            // start of the array is slot 3. An address in front of the array wraps to a very large
            // number and fails the range test below as well.
            uintptr_t const iEntry = ((uintptr_t)pEntry - (uintptr_t)&pThread->LockValidator.aShrdOwners[0])
                                   / sizeof(pThread->LockValidator.aShrdOwners[0]);
            if (iEntry >= RT_ELEMENTS(pThread->LockValidator.aShrdOwners))
            {
                RTAssertMsg1Weak("iEntry < RT_ELEMENTS(pThread->LockValidator.aShrdOwners)", __LINE__, __FILE__,
                                 __func__);
                RTAssertMsg2Weak("%p %p\n", pEntry, pThread);
                return;
            }
            // The bit goes back before the reference is released, since that release may end the
            // life of the thread record that holds the map.
            __atomic_or_fetch(&pThread->LockValidator.bmFreeShrdOwners, UINT32_C(1) << iEntry, __ATOMIC_ACQ_REL);
            rtThreadRecordRelease(pThread);
        }
        return;
    }

    /* A heap owner stays with its shared record while that lives (the lock-free search may still read it). */
    PRTLOCKVALRECSHRD pShared = lvLoad(pEntry->pSharedRec);
    lvKeepLock();
    if (lvIsRecShared((PRTLOCKVALRECUNION)pShared))
    {
        lvStore(pEntry->pDown, (PRTLOCKVALRECUNION)lvLoad(pShared->pFreeOwners));
        lvStore(pShared->pFreeOwners, pEntry);
        // Null now means the entry has been handed to the list. Otherwise the shared record is
        // already deleted, and the entry is freed here once walkers have had the chance to leave.
        pEntry = NULL;
    }
    lvKeepUnlock();
    if (pEntry)
    {
        lvDestructPassThrough();
        RTMemFree(pEntry);
    }
}

/**
 * Makes the owner table cover the owner count.  Called and returns (on
 * success) inside the east-west direction; on failure the direction has
 * been left.
 */
static bool rtLockValidatorRecSharedMakeRoom(PRTLOCKVALRECSHRD pShared, RTSEMXROADS *phXRoads)
{
    for (unsigned i = 0; i < 1000; i++)
    {
        // The east-west direction has to be left first. Entering north-south while still inside it
        // would wait for this very thread to leave.
        lvDetectionLeave(*phXRoads);
        // Tries 0 to 9 follow at once, tries 10 to 99 give up the time slice, and from 100 on each
        // waits 1 ms. After 1000 tries the owner is not added.
        if (i >= 100)
            RTThreadSleep(1);
        else if (i >= 10)
            RTThreadSleep(0);

        RTSEMXROADS hNS = lvDestructEnter();
        // Several threads can be in the north-south direction together, so the flag picks the one
        // that may replace the table. The others come round again and usually find the room
        // already made.
        if (lvIsRecShared((PRTLOCKVALRECUNION)pShared) && lvCmpXchg(pShared->fReallocating, true, false))
        {
            // The count already includes this thread and any others that are adding an owner. With
            // 4 slots and two threads adding, it reads 6, and one new table of 6 serves both.
            uint32_t const cEntries = lvLoad(pShared->cEntries);
            uint32_t const cAllocated = lvLoad(pShared->cAllocated);
            if (cAllocated < cEntries)
            {
                void **pvBlock = (void **)RTMemAllocTag(sizeof(void *) * (1 + (size_t)cEntries), "lockvalidator.cpp");
                if (!pvBlock)
                {
                    // The flag must be dropped on this path too, or later growth and the deletion
                    // of the record would wait for it. The function returns with neither direction
                    // held, as its contract says.
                    lvStore(pShared->fReallocating, false);
                    lvDestructLeave(hNS);
                    return false;
                }
                pvBlock[0] = NULL;
                PRTLOCKVALRECSHRDOWN volatile *papNew = (PRTLOCKVALRECSHRDOWN volatile *)(pvBlock + 1);
                PRTLOCKVALRECSHRDOWN volatile *papOld = lvLoad(pShared->papOwners);
                // Owners keep their slot numbers in the new table, so an index found earlier still
                // fits after the growth. The table is then published before its count, because
                // readers load the count first and must not pair the larger count with the smaller
                // table.
                for (uint32_t iSlot = 0; iSlot < cEntries; iSlot++)
                    papNew[iSlot] = iSlot < cAllocated && papOld ? lvLoad(papOld[iSlot]) : NULL;
                (void)lvXchg(pShared->papOwners, papNew);
                (void)lvXchg(pShared->cAllocated, cEntries);
                if (papOld)
                {
                    /* Keep the replaced table until the record is deleted. */
                    void **pvOldBlock = lvTableBlock(papOld);
                    pvOldBlock[0] = lvLoad(pShared->pRetiredTables);
                    lvStore(pShared->pRetiredTables, (void *)pvOldBlock);
                }
            }
            lvStore(pShared->fReallocating, false);
        }
        lvDestructLeave(hNS);

        *phXRoads = lvDetectionEnter();
        // The record may have been deleted between the two directions. In that case the direction
        // just entered is left again and the add fails.
        if (!lvIsRecShared((PRTLOCKVALRECUNION)pShared))
            break;
        if (lvLoad(pShared->cAllocated) >= lvLoad(pShared->cEntries))
            return true;
    }
    lvDetectionLeave(*phXRoads);
    return false;
}

static bool rtLockValidatorRecSharedAddOwnerToTable(PRTLOCKVALRECSHRD pShared, PRTLOCKVALRECSHRDOWN pEntry)
{
    RTSEMXROADS hXRoads = lvDetectionEnter();
    if (!lvIsRecShared((PRTLOCKVALRECUNION)pShared))
    {
        lvDetectionLeave(hXRoads);
        return false;
    }
    // The count is raised before a slot is looked for, which reserves the room: once the table is
    // as large as the count, there is a slot for everyone who is adding.
    uint32_t const cEntries = __atomic_add_fetch(&pShared->cEntries, 1, __ATOMIC_ACQ_REL);
    if (cEntries > lvLoad(pShared->cAllocated))
    {
        // On failure the helper has already left the direction, so this path returns without
        // leaving it again.
        if (!rtLockValidatorRecSharedMakeRoom(pShared, &hXRoads))
        {
            /* Take the increment back; the scans treat the count only as an upper bound anyway. */
            __atomic_sub_fetch(&pShared->cEntries, 1, __ATOMIC_ACQ_REL);
            return false;
        }
    }

    // A scan can miss the free slot when other threads fill and empty slots behind it, so the
    // table is gone over again. After 100 rounds the reservation is taken back and the owner stays
    // unlisted.
    for (unsigned iLoop = 0; iLoop < 100; iLoop++)
    {
        uint32_t const cAllocated = lvLoad(pShared->cAllocated);
        PRTLOCKVALRECSHRDOWN volatile *papOwners = lvLoad(pShared->papOwners);
        for (uint32_t i = 0; papOwners && i < cAllocated; i++)
            if (lvCmpXchg(papOwners[i], pEntry, (PRTLOCKVALRECSHRDOWN)NULL))
            {
                lvDetectionLeave(hXRoads);
                return true;
            }
    }
    __atomic_sub_fetch(&pShared->cEntries, 1, __ATOMIC_ACQ_REL);
    lvDetectionLeave(hXRoads);
    return false;
}

static void rtLockValidatorRecSharedRemoveAndFreeOwner(PRTLOCKVALRECSHRD pShared, PRTLOCKVALRECSHRDOWN pEntry,
                                                       uint32_t iEntry)
{
    RTSEMXROADS hXRoads = lvDetectionEnter();
    if (!lvIsRecShared((PRTLOCKVALRECUNION)pShared))
    {
        lvDetectionLeave(hXRoads);
        return;
    }
    bool fFound = false;
    uint32_t const cAllocated = lvLoad(pShared->cAllocated);
    PRTLOCKVALRECSHRDOWN volatile *papOwners = lvLoad(pShared->papOwners);
    if (papOwners)
    {
        // The index from the look-up is only a hint and is tried first. Should the entry not be
        // there, the whole table is searched. The exchange removes the entry only if it is still
        // this one.
        if (iEntry < cAllocated && lvCmpXchg(papOwners[iEntry], (PRTLOCKVALRECSHRDOWN)NULL, pEntry))
            fFound = true;
        else
            for (uint32_t i = 0; i < cAllocated && !fFound; i++)
                fFound = lvCmpXchg(papOwners[i], (PRTLOCKVALRECSHRDOWN)NULL, pEntry);
    }
    // Not finding the entry means another operation, such as a reset of the signallers, has taken
    // it out and frees it. Freeing it here too would give it back twice.
    if (!fFound)
    {
        lvDetectionLeave(hXRoads);
        return;
    }
    // Lowered after the slot was emptied, so the count does not fall below the number of filled
    // slots. The scans use it to decide when they have seen every owner.
    __atomic_sub_fetch(&pShared->cEntries, 1, __ATOMIC_ACQ_REL);
    // Left before the entry is freed, because freeing can pass through the north-south direction,
    // which would wait for this thread.
    lvDetectionLeave(hXRoads);
    rtLockValidatorRecSharedFreeOwner(pEntry);
}

/** Whether a shared-record operation applies: a live, enabled record. */
static inline bool lvIsSharedActive(PRTLOCKVALRECSHRD pRec)
{
    return lvIsRecShared((PRTLOCKVALRECUNION)pRec) && pRec->fEnabled;
}

RTDECL(void) RTLockValidatorRecSharedAddOwner(PRTLOCKVALRECSHRD pRec, RTTHREAD hThread, PCRTLOCKVALSRCPOS pSrcPos) RT_NOEXCEPT
{
    if (!lvIsSharedActive(pRec))
        return;
    PRTTHREADINT pThread = lvThreadOrSelf(hThread);
    if (!lvIsThreadLive(pThread))
        return;

    // A thread has one owner record per shared record. Taking the lock again raises its count and
    // puts a recursion entry on the stack instead of adding a second record.
    PRTLOCKVALRECSHRDOWN pEntry = rtLockValidatorRecSharedFindOwner(pRec, pThread, NULL);
    if (pEntry)
    {
        __atomic_add_fetch(&pEntry->cRecursion, 1, __ATOMIC_ACQ_REL);
        rtLockValidatorStackPushRecursion(pThread, (PRTLOCKVALRECUNION)pEntry, pSrcPos);
        return;
    }
    pEntry = rtLockValidatorRecSharedAllocOwner(pRec, pThread, pSrcPos);
    if (!pEntry)
        return;
    // An owner that cannot be listed is dropped without an error, and the lock then goes on
    // without being tracked for this thread.
    if (!rtLockValidatorRecSharedAddOwnerToTable(pRec, pEntry))
    {
        rtLockValidatorRecSharedFreeOwner(pEntry);
        return;
    }
    // Being a signaller is a permission and not a held lock. Such owners stay off the lock stack
    // and so have no part in the order checks.
    if (!pRec->fSignaller)
        rtLockValidatorStackPush(pThread, (PRTLOCKVALRECUNION)pEntry);
}

RTDECL(void) RTLockValidatorRecSharedRemoveOwner(PRTLOCKVALRECSHRD pRec, RTTHREAD hThread) RT_NOEXCEPT
{
    if (!lvIsSharedActive(pRec))
        return;
    PRTTHREADINT pThread = lvThreadOrSelf(hThread);
    if (!lvIsThreadLive(pThread))
        return;
    uint32_t iEntry = 0;
    PRTLOCKVALRECSHRDOWN pEntry = rtLockValidatorRecSharedFindOwner(pRec, pThread, &iEntry);
    if (!pEntry || lvLoad(pEntry->cRecursion) == 0)
        return;
    // From 2 to 1 the newest recursion entry goes. From 1 to 0 the owner record leaves the stack
    // first and then the table, since it may be reused as soon as it has been freed.
    if (__atomic_sub_fetch(&pEntry->cRecursion, 1, __ATOMIC_ACQ_REL) > 0)
        rtLockValidatorStackPopRecursion(pThread, (PRTLOCKVALRECUNION)pEntry);
    else
    {
        if (!pRec->fSignaller)
            rtLockValidatorStackPop(pThread, (PRTLOCKVALRECUNION)pEntry);
        rtLockValidatorRecSharedRemoveAndFreeOwner(pRec, pEntry, iEntry);
    }
}

RTDECL(bool) RTLockValidatorRecSharedIsOwner(PRTLOCKVALRECSHRD pRec, RTTHREAD hThread) RT_NOEXCEPT
{
    if (!lvIsSharedActive(pRec))
        return false;
    PRTTHREADINT pThread = lvThreadOrSelf(hThread);
    if (!lvIsThreadLive(pThread))
        return false;
    return rtLockValidatorRecSharedFindOwner(pRec, pThread, NULL) != NULL;
}

RTDECL(void) RTLockValidatorRecSharedResetOwner(PRTLOCKVALRECSHRD pRec, RTTHREAD hThread, PCRTLOCKVALSRCPOS pSrcPos) RT_NOEXCEPT
{
    if (!lvIsSharedActive(pRec) || !pRec->fSignaller)
        return;
    // Nil is allowed and means that the list is only emptied. It is not replaced by the calling
    // thread, as it is in the add and remove calls.
    PRTTHREADINT pThread = hThread;
    if (pThread != NIL_RTTHREAD && !lvIsThreadLive(pThread))
        return;

    RTSEMXROADS hXRoads = lvDetectionEnter();
    // Goes on until the count is 0, since other threads may add signallers during the pass. The
    // magic is tested again each time because the direction is left and entered inside the loop.
    while (lvLoad(pRec->cEntries) != 0 && lvIsRecShared((PRTLOCKVALRECUNION)pRec))
    {
        uint32_t cAllocated = lvLoad(pRec->cAllocated);
        PRTLOCKVALRECSHRDOWN volatile *papOwners = lvLoad(pRec->papOwners);
        bool fEmptied = false;
        for (uint32_t i = 0; papOwners && i < cAllocated; i++)
        {
            // The exchange makes this thread the only one to free the entry, even when a removal
            // of the same owner runs at the same time.
            PRTLOCKVALRECSHRDOWN pEntry = lvXchg(papOwners[i], (PRTLOCKVALRECSHRDOWN)NULL);
            if (pEntry)
            {
                uint32_t const cLeft = __atomic_sub_fetch(&pRec->cEntries, 1, __ATOMIC_ACQ_REL);
                // Freeing an owner may pass through the north-south direction, so the walk steps
                // out for it. Afterwards the record may have been deleted or its table replaced,
                // hence the new test and the reloaded table and size.
                lvDetectionLeave(hXRoads);
                rtLockValidatorRecSharedFreeOwner(pEntry);
                hXRoads = lvDetectionEnter();
                if (cLeft == 0 || !lvIsRecShared((PRTLOCKVALRECUNION)pRec))
                {
                    fEmptied = true;
                    break;
                }
                cAllocated = lvLoad(pRec->cAllocated);
                papOwners = lvLoad(pRec->papOwners);
            }
        }
        if (fEmptied || !papOwners)
            break;
    }
    lvDetectionLeave(hXRoads);

    if (pThread != NIL_RTTHREAD)
    {
        // The new signaller goes in after the old ones are out. It replaces the list and does not
        // nest, even if the same thread was listed before.
        PRTLOCKVALRECSHRDOWN pEntry = rtLockValidatorRecSharedAllocOwner(pRec, pThread, pSrcPos);
        if (pEntry && !rtLockValidatorRecSharedAddOwnerToTable(pRec, pEntry))
            rtLockValidatorRecSharedFreeOwner(pEntry);
    }
}

RTDECL(int) RTLockValidatorRecSharedCheckOrder(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf, PCRTLOCKVALSRCPOS pSrcPos,
                                               RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    // A null record is an error here and in the other shared checks, while the exclusive checks
    // accept null as a lock without validation. Callers with optional shared records have to test
    // for null themselves.
    if (!lvIsRecShared((PRTLOCKVALRECUNION)pRec))
        return VERR_SEM_LV_INVALID_PARAMETER;
    PRTLOCKVALCLASSINT pClass = pRec->hClass;
    if (   !pRec->fEnabled
        || !pClass
        || pClass->cMsMinOrder == RT_INDEFINITE_WAIT
        || cMillies < pClass->cMsMinOrder)
        return VINF_SUCCESS;
    PRTTHREADINT pThread = lvThreadOrSelf(hThreadSelf);
    if (pThread == NIL_RTTHREAD)
        return VERR_SEM_LV_INTERNAL_ERROR;
    if (!lvIsThreadLive(pThread))
        return VERR_SEM_LV_INVALID_PARAMETER;
    // A thread that already shares the lock adds no new order by taking it again, the same rule as
    // for the exclusive record.
    if (rtLockValidatorRecSharedFindOwner(pRec, pThread, NULL))
        return VINF_SUCCESS;
    return rtLockValidatorStackCheckLockingOrder(pClass, lvLoad(pRec->uSubClass), pThread, (PRTLOCKVALRECUNION)pRec,
                                                 pSrcPos);
}

RTDECL(int) RTLockValidatorRecSharedCheckBlocking(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf, PCRTLOCKVALSRCPOS pSrcPos,
                                                  bool fRecursiveOk, RTMSINTERVAL cMillies, RTTHREADSTATE enmSleepState,
                                                  bool fReallySleeping) RT_NOEXCEPT
{
    PRTLOCKVALRECUNION pRecU = (PRTLOCKVALRECUNION)pRec;
    if (!lvIsRecShared(pRecU))
        return VERR_SEM_LV_INVALID_PARAMETER;
    if (!pRec->fEnabled)
        return VINF_SUCCESS;
    PRTTHREADINT pThread = hThreadSelf;
    RTTHREADSTATE enmThreadState = RTTHREADSTATE_RUNNING;
    int rc = rtLockValidatorBlockingMark(pThread, pRecU, pSrcPos, enmSleepState, &enmThreadState);
    if (RT_FAILURE(rc))
        return rc;

    PRTLOCKVALCLASSINT pClass = pRec->hClass;
    // For a signaller record, being listed does not mean holding anything, so the thread is not
    // refused as nesting and goes on to the search. There is no shortcut for a single running
    // owner here, since a shared record can have many owners, and the search looks at them all.
    if (!pRec->fSignaller && rtLockValidatorRecSharedFindOwner(pRec, pThread, NULL))
    {
        if (!fRecursiveOk || (pClass && !pClass->fRecursionOk))
        {
            rtLockValComplainFirst("Recursion not allowed!", pSrcPos, pThread, pRecU, true);
            rtLockValComplainPanic();
            rc = VERR_SEM_LV_NESTED;
        }
    }
    else if (pClass && (pClass->cMsMinDeadlock == RT_INDEFINITE_WAIT || pClass->cMsMinDeadlock > cMillies))
    { /* detection not wanted for waits this short */ }
    else
        rc = rtLockValidatorDeadlockDetection(pRecU, pThread, pSrcPos);

    return rtLockValidatorBlockingDone(pThread, enmThreadState, fReallySleeping, rc);
}

RTDECL(int) RTLockValidatorRecSharedCheckOrderAndBlocking(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf,
                                                          PCRTLOCKVALSRCPOS pSrcPos, bool fRecursiveOk,
                                                          RTMSINTERVAL cMillies, RTTHREADSTATE enmSleepState,
                                                          bool fReallySleeping) RT_NOEXCEPT
{
    int rc = RTLockValidatorRecSharedCheckOrder(pRec, hThreadSelf, pSrcPos, cMillies);
    if (RT_SUCCESS(rc))
        rc = RTLockValidatorRecSharedCheckBlocking(pRec, hThreadSelf, pSrcPos, fRecursiveOk, cMillies, enmSleepState,
                                                   fReallySleeping);
    return rc;
}

/** The common first checks of release and signaller checks; 1 means go on. */
static int lvSharedCheckPrologue(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf, PRTTHREADINT *ppThread)
{
    if (!lvIsRecShared((PRTLOCKVALRECUNION)pRec))
        return VERR_SEM_LV_INVALID_PARAMETER;
    if (!pRec->fEnabled)
        return VINF_SUCCESS;
    PRTTHREADINT pThread = lvThreadOrSelf(hThreadSelf);
    if (pThread == NIL_RTTHREAD)
        return VERR_SEM_LV_INTERNAL_ERROR;
    if (!lvIsThreadLive(pThread))
        return VERR_SEM_LV_INVALID_PARAMETER;
    *ppThread = pThread;
    // The value 1 is neither VINF_SUCCESS nor an error, so callers can tell "go on" from
    // "finished". A disabled record returns success, and the caller passes that on without doing
    // anything.
    return 1;
}

RTDECL(int) RTLockValidatorRecSharedCheckAndRelease(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf) RT_NOEXCEPT
{
    PRTTHREADINT pThread = NIL_RTTHREAD;
    int rc = lvSharedCheckPrologue(pRec, hThreadSelf, &pThread);
    if (rc != 1)
        return rc;

    uint32_t iEntry = 0;
    PRTLOCKVALRECSHRDOWN pEntry = rtLockValidatorRecSharedFindOwner(pRec, pThread, &iEntry);
    if (!pEntry)
    {
        // Nothing has been changed at this point, so a release by a thread that is not listed
        // leaves the real owners as they are.
        rtLockValComplainBare("Not owner (shared)!", pThread, (PRTLOCKVALRECUNION)pRec);
        rtLockValComplainPanic();
        return VERR_SEM_LV_NOT_OWNER;
    }
    // Runs before the count is lowered, so a refused release keeps the owner, its count and its
    // stack entries.
    if (lvWantsReleaseOrderCheck(pRec->hClass))
    {
        rc = rtLockValidatorStackCheckReleaseOrder(pThread, (PRTLOCKVALRECUNION)pEntry);
        if (RT_FAILURE(rc))
            return rc;
    }
    // The count decides as in RTLockValidatorRecSharedRemoveOwner: the last level takes the owner
    // out of the stack and the table, an inner level removes one recursion entry.
    if (__atomic_sub_fetch(&pEntry->cRecursion, 1, __ATOMIC_ACQ_REL) == 0)
    {
        if (!pRec->fSignaller)
            rtLockValidatorStackPop(pThread, (PRTLOCKVALRECUNION)pEntry);
        rtLockValidatorRecSharedRemoveAndFreeOwner(pRec, pEntry, iEntry);
    }
    else
        rtLockValidatorStackPopRecursion(pThread, (PRTLOCKVALRECUNION)pEntry);
    return VINF_SUCCESS;
}

RTDECL(int) RTLockValidatorRecSharedCheckSignaller(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf) RT_NOEXCEPT
{
    PRTTHREADINT pThread = NIL_RTTHREAD;
    int rc = lvSharedCheckPrologue(pRec, hThreadSelf, &pThread);
    if (rc != 1)
        return rc;
    // The thread must be listed by name. A record without any signaller therefore refuses everyone
    // until one has been set.
    if (rtLockValidatorRecSharedFindOwner(pRec, pThread, NULL))
        return VINF_SUCCESS;
    rtLockValComplainBare("Invalid signaller!", pThread, (PRTLOCKVALRECUNION)pRec);
    rtLockValComplainPanic();
    return VERR_SEM_LV_NOT_SIGNALLER;
}


/*
 * Thread queries and counters.
 */

RTDECL(void *) RTLockValidatorQueryBlocking(RTTHREAD hThread) RT_NOEXCEPT
{
    // The reference keeps the thread record in place while its wait is read, and every way out
    // after this has to give it back.
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    if (!pThread)
        return NULL;
    void *pvLock = NULL;
    RTTHREADSTATE const enmState = lvLoad(pThread->enmState);
    if (RTTHREAD_IS_SLEEPING(enmState))
    {
        // Deleting a record needs the north-south direction, so the record found below cannot be
        // torn down while it is read here.
        RTSEMXROADS hXRoads = lvDetectionEnter();
        PRTLOCKVALRECUNION pRec = lvLoad(pThread->LockValidator.pRec);
        if (RTTHREAD_IS_SLEEPING(lvLoad(pThread->enmState)) && RT_VALID_PTR(pRec))
        {
            switch (lvMagic(pRec))
            {
                case RTLOCKVALRECEXCL_MAGIC:
                    pvLock = pRec->Excl.hLock;
                    break;
                case RTLOCKVALRECSHRD_MAGIC:
                    pvLock = pRec->Shared.hLock;
                    break;
                case RTLOCKVALRECSHRDOWN_MAGIC:
                {
                    PRTLOCKVALRECUNION pShared = (PRTLOCKVALRECUNION)lvLoad(pRec->ShrdOwner.pSharedRec);
                    if (lvIsRecShared(pShared))
                        pvLock = pShared->Shared.hLock;
                    break;
                }
                default:
                    break;
            }
            // The state is compared once more at the end. If the thread woke or started another
            // wait meanwhile, the lock just read may not be the one it waits for now, and null is
            // returned instead.
            if (RTThreadGetState(pThread) != enmState)
                pvLock = NULL;
        }
        lvDetectionLeave(hXRoads);
    }
    rtThreadRecordRelease(pThread);
    return pvLock;
}

RTDECL(bool) RTLockValidatorIsBlockedThreadInValidator(RTTHREAD hThread) RT_NOEXCEPT
{
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    if (!pThread)
        return false;
    bool const fRet = lvLoad(pThread->LockValidator.fInValidator);
    rtThreadRecordRelease(pThread);
    return fRet;
}

/** Whether a record (exclusive, or shared-owner through its shared record) matches. */
static bool lvRecMatchesClass(PRTLOCKVALRECUNION pRec, PRTLOCKVALCLASSINT pClass, bool fSubClass, uint32_t uSubClass)
{
    // Classes are compared by address. A shared owner is judged by its shared record, as it
    // carries no class itself.
    if (!RT_VALID_PTR(pRec))
        return false;
    switch (lvMagic(pRec))
    {
        case RTLOCKVALRECEXCL_MAGIC:
            return pRec->Excl.hClass == pClass && (!fSubClass || lvLoad(pRec->Excl.uSubClass) == uSubClass);
        case RTLOCKVALRECSHRDOWN_MAGIC:
        {
            PRTLOCKVALRECSHRD pShared = lvLoad(pRec->ShrdOwner.pSharedRec);
            return RT_VALID_PTR(pShared) && pShared->hClass == pClass
                && (!fSubClass || lvLoad(pShared->uSubClass) == uSubClass);
        }
        default:
            return false;
    }
}

static bool rtLockValidatorHoldsLocks(RTTHREAD hCurrentThread, RTLOCKVALCLASS hClass, bool fSubClass, uint32_t uSubClass)
{
    // Without this test a nil class would match every held record that has no class.
    if (hClass == NIL_RTLOCKVALCLASS)
        return false;
    // The calling thread is looked up but not adopted, so a thread unknown to the thread layer
    // simply holds no locks here.
    if (hCurrentThread == NIL_RTTHREAD)
        hCurrentThread = RTThreadSelf();
    PRTTHREADINT pThread = rtThreadRetainValid(hCurrentThread);
    if (!pThread)
        return false;
    bool fRet = false;
    PRTLOCKVALRECUNION pCur = lvLoad(pThread->LockValidator.pStackTop);
    while (RT_VALID_PTR(pCur) && !fRet)
    {
        switch (lvMagic(pCur))
        {
            case RTLOCKVALRECEXCL_MAGIC:
                fRet = lvRecMatchesClass(pCur, hClass, fSubClass, uSubClass);
                pCur = lvLoad(pCur->Excl.pDown);
                break;
            case RTLOCKVALRECSHRDOWN_MAGIC:
                fRet = lvRecMatchesClass(pCur, hClass, fSubClass, uSubClass);
                pCur = lvLoad(pCur->ShrdOwner.pDown);
                break;
            case RTLOCKVALRECNEST_MAGIC:
                // A recursion entry is judged by the record it repeats. The walk goes on through
                // the entry's own link, because the real record's link leads to that record's
                // older place on the stack.
                fRet = lvRecMatchesClass(lvLoad(pCur->Nest.pRec), hClass, fSubClass, uSubClass);
                pCur = lvLoad(pCur->Nest.pDown);
                break;
            default:
                pCur = NULL;
                break;
        }
    }
    rtThreadRecordRelease(pThread);
    return fRet;
}

RTDECL(bool) RTLockValidatorHoldsLocksInClass(RTTHREAD hCurrentThread, RTLOCKVALCLASS hClass) RT_NOEXCEPT
{
    return rtLockValidatorHoldsLocks(hCurrentThread, hClass, false, 0);
}

RTDECL(bool) RTLockValidatorHoldsLocksInSubClass(RTTHREAD hCurrentThread, RTLOCKVALCLASS hClass,
                                                 uint32_t uSubClass) RT_NOEXCEPT
{
    return rtLockValidatorHoldsLocks(hCurrentThread, hClass, true, uSubClass);
}

/** Reads one of a thread's lock counters. */
static int32_t rtLockValidatorGetCount(RTTHREAD hThread, bool fWrite)
{
    if (hThread == NIL_RTTHREAD)
        return 0;
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    // The error shares its type with the count. It is negative, as all such status codes are, so
    // callers have to look at the sign before using the number.
    if (!pThread)
        return VERR_INVALID_HANDLE;
    int32_t const cLocks = fWrite ? lvLoad(pThread->LockValidator.cWriteLocks) : lvLoad(pThread->LockValidator.cReadLocks);
    rtThreadRecordRelease(pThread);
    return cLocks;
}

/** Adds @a iDelta to one of a thread's lock counters. */
static void rtLockValidatorAddCount(RTTHREAD hThread, bool fWrite, int32_t iDelta)
{
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    if (!pThread)
        return;
    // Exclusive records move the write count by themselves when an owner is set or released, and
    // these calls come on top of that. The shared-record operations do not touch the read count,
    // so it moves through these calls.
    __atomic_add_fetch(fWrite ? &pThread->LockValidator.cWriteLocks : &pThread->LockValidator.cReadLocks, iDelta,
                       __ATOMIC_ACQ_REL);
    rtThreadRecordRelease(pThread);
}

RTDECL(int32_t) RTLockValidatorWriteLockGetCount(RTTHREAD Thread) RT_NOEXCEPT
{
    return rtLockValidatorGetCount(Thread, true);
}

RTDECL(void) RTLockValidatorWriteLockInc(RTTHREAD Thread) RT_NOEXCEPT
{
    rtLockValidatorAddCount(Thread, true, 1);
}

RTDECL(void) RTLockValidatorWriteLockDec(RTTHREAD Thread) RT_NOEXCEPT
{
    rtLockValidatorAddCount(Thread, true, -1);
}

RTDECL(int32_t) RTLockValidatorReadLockGetCount(RTTHREAD Thread) RT_NOEXCEPT
{
    return rtLockValidatorGetCount(Thread, false);
}

RTDECL(void) RTLockValidatorReadLockInc(RTTHREAD Thread) RT_NOEXCEPT
{
    rtLockValidatorAddCount(Thread, false, 1);
}

RTDECL(void) RTLockValidatorReadLockDec(RTTHREAD Thread) RT_NOEXCEPT
{
    rtLockValidatorAddCount(Thread, false, -1);
}


/*
 * The thread layer's calls.
 */

DECLHIDDEN(void) rtLockValidatorInitThread(RTLOCKVALPERTHREAD *pPerThread) RT_NOEXCEPT
{
    // A set bit is a free slot, so all 32 owner slots of the thread start out free, and the array
    // must have that many. Nothing else is set here, so the stack top and the list of free
    // recursion entries must already be null.
    lvStore(pPerThread->bmFreeShrdOwners, UINT32_MAX);
}

DECLHIDDEN(void) rtLockValidatorDeleteThread(RTLOCKVALPERTHREAD *pPerThread) RT_NOEXCEPT
{
    // The validator's data is a member of the thread record, so the record's address can be worked
    // back from it.
    PRTTHREADINT pThread = RT_FROM_MEMBER(pPerThread, RTTHREADINT, LockValidator);
    PRTLOCKVALRECUNION pTop = lvLoad(pPerThread->pStackTop);
    if (pTop)
    {
        // The report comes before the owners are cleared, so that the listed locks still show the
        // thread that holds them.
        rtLockValComplainBare("Thread terminating owning locks!", pThread, pTop);
        rtLockValComplainPanic();

        /* The exclusive records still naming this thread lose their owner, since the thread record is about
           to be freed and every later release, search or report would read it. */
        PRTLOCKVALRECUNION pCur = pTop;
        while (RT_VALID_PTR(pCur))
        {
            PRTLOCKVALRECUNION volatile *ppDown = lvDownPtr(pCur);
            if (!ppDown)
                break;
            // The owner is cleared only if it is still this thread, as another thread may have
            // taken the lock over meanwhile. The entry stays linked, which the walk needs to reach
            // the next one.
            if (lvMagic(pCur) == RTLOCKVALRECEXCL_MAGIC)
                lvCmpXchg(pCur->Excl.hThread, NIL_RTTHREAD, pThread);
            pCur = lvLoad(*ppDown);
        }
    }

    // The list is taken out of the thread in one step and then freed entry by entry. The next link
    // has to be read before its entry is gone.
    PRTLOCKVALRECNEST pNest = lvXchg(pPerThread->pFreeNestRecs, (PRTLOCKVALRECNEST)NULL);
    while (pNest)
    {
        PRTLOCKVALRECNEST pNext = pNest->pNextFree;
        RTMemFree(pNest);
        pNest = pNext;
    }
}

/*
 * The crossroads lock, once published, never changes; a section entered
 * before it existed is not left through it, which the per-thread count of
 * sections entered through it tells apart (a destruction may nest another).
 */

DECLHIDDEN(void) rtLockValidatorTeardownEnter(void) RT_NOEXCEPT
{
    // Counts only the sections that entered the lock. While the lock does not exist the enter
    // returns nil and nothing is counted.
    if (lvDestructEnter() != NIL_RTSEMXROADS)
        g_cLockValTeardownEntered++;
}

DECLHIDDEN(void) rtLockValidatorTeardownLeave(void) RT_NOEXCEPT
{
    // Suppose the outer enter finds no lock, the lock is then published, and a nested enter takes
    // it: the count is 1. The nested leave lowers it to 0 and leaves the lock, and the outer leave
    // finds 0 and does nothing. Enter and leave must run on the same thread, as the count is kept
    // per thread.
    if (g_cLockValTeardownEntered > 0)
    {
        g_cLockValTeardownEntered--;
        lvDestructLeave(lvLoad(g_hLockValidatorXRoads));
    }
}
