/*
 * Critical sections: the recursive lock that records embed, built from an
 * atomic lockers counter and an event semaphore.  An uncontended enter or
 * leave is one atomic operation on the counter; a contended enter blocks on
 * the event and each contended leave admits one waiter.  Also the multiple
 * enter, which takes several sections without lock-order deadlock.
 *
 * The lock-validator arguments (class, sub-class, name format, source
 * position) are accepted and ignored; the validator record stays null.
 */
#ifndef NELK_CRITSECT_H
#define NELK_CRITSECT_H

#include <nelk/types.h>
#include <nelk/semaphore.h>

RT_C_DECLS_BEGIN

/** A critical section; initialised and deleted in place, never freed by the runtime. */
typedef struct RTCRITSECT
{
    /** RTCRITSECT_MAGIC while initialised, RTCRITSECT_MAGIC_DEAD after deletion, a status after a failed initialisation. */
    volatile uint32_t           u32Magic;
    /** -1 when free; otherwise one less than the entries held plus the threads waiting. */
    volatile int32_t            cLockers;
    /** The owner's native thread id, NIL_RTNATIVETHREAD when none. */
    volatile RTNATIVETHREAD     NativeThreadOwner;
    /** The owner's recursion depth. */
    volatile uint32_t           cNestings;
    /** RTCRITSECT_FLAGS_XXX. */
    uint32_t                    fFlags;
    /** The waiters block on this event; one signal admits one waiter. */
    RTSEMEVENT                  EventSem;
    /** Lock-validator record; always null. */
    struct RTLOCKVALRECEXCL    *pValidatorRec;
} RTCRITSECT;
typedef RTCRITSECT *PRTCRITSECT;

#define RTCRITSECT_MAGIC                UINT32_C(0x19790326)
#define RTCRITSECT_MAGIC_DEAD           UINT32_C(0xe686fcd9)

/** @name Critical section flags.
 * @{ */
/** A second enter by the owner fails with VERR_SEM_NESTED. */
#define RTCRITSECT_FLAGS_NO_NESTING     UINT32_C(0x00000001)
/** Kept in the flags; no operation tests it. */
#define RTCRITSECT_FLAGS_NO_LOCK_VAL    UINT32_C(0x00000002)
/** Bootstrap: passed on to the event's creation. */
#define RTCRITSECT_FLAGS_BOOTSTRAP_HACK UINT32_C(0x00000004)
/** Enter, try-enter and leave do nothing and succeed. */
#define RTCRITSECT_FLAGS_NOP            UINT32_C(0x00000008)
#define RTCRITSECT_FLAGS_VALID_MASK     UINT32_C(0x0000000f)
/** @} */

RTDECL(int)      RTCritSectInit(PRTCRITSECT pCritSect) RT_NOEXCEPT;
RTDECL(int)      RTCritSectInitEx(PRTCRITSECT pCritSect, uint32_t fFlags, RTLOCKVALCLASS hClass, uint32_t uSubClass,
                                  const char *pszNameFmt, ...) RT_NOEXCEPT;
RTDECL(int)      RTCritSectEnter(PRTCRITSECT pCritSect) RT_NOEXCEPT;
RTDECL(int)      RTCritSectEnterDebug(PRTCRITSECT pCritSect, RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(int)      RTCritSectTryEnter(PRTCRITSECT pCritSect) RT_NOEXCEPT;
RTDECL(int)      RTCritSectTryEnterDebug(PRTCRITSECT pCritSect, RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(int)      RTCritSectLeave(PRTCRITSECT pCritSect) RT_NOEXCEPT;
RTDECL(int)      RTCritSectEnterMultiple(size_t cCritSects, PRTCRITSECT *papCritSects) RT_NOEXCEPT;
RTDECL(int)      RTCritSectEnterMultipleDebug(size_t cCritSects, PRTCRITSECT *papCritSects, RTHCUINTPTR uId,
                                              RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(int)      RTCritSectLeaveMultiple(size_t cCritSects, PRTCRITSECT *papCritSects) RT_NOEXCEPT;
RTDECL(int)      RTCritSectDelete(PRTCRITSECT pCritSect) RT_NOEXCEPT;
RTDECL(uint32_t) RTCritSectSetSubClass(PRTCRITSECT pCritSect, uint32_t uSubClass) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_CRITSECT_H */
