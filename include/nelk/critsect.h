/*
 * Critical sections: the recursive lock that records embed, built from an
 * atomic lockers counter and an event semaphore.  An uncontended enter or
 * leave is one atomic operation on the counter; a contended enter blocks on
 * the event and each contended leave admits one waiter.  Also the multiple
 * enter, which takes several sections without lock-order deadlock.
 *
 * Also the read/write critical section (RTCRITSECTRW): any number of
 * readers or one writer, who may nest and also take read access, with its
 * whole state in one 64-bit word changed by compare-and-exchange.
 *
 * The lock-validator arguments (class, sub-class, name format, source
 * position) are accepted and ignored; the validator records stay null.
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

/** A read/write critical section; initialised and deleted in place, never freed by the runtime. */
typedef struct RTCRITSECTRW
{
    /** RTCRITSECTRW_MAGIC while initialised; RTCRITSECTRW_MAGIC_DEAD while being initialised, after a
     *  failed initialisation and after deletion. */
    volatile uint32_t           u32Magic;
    /** Set when the read event was signalled for a batch of readers; the last of them resets it. */
    volatile bool               fNeedReset;
    /** The initialisation flags (RTCRITSECT_FLAGS_XXX); no operation tests them. */
    uint16_t                    fFlags;
    /** The state word: RTCSRW_XXX fields. */
    volatile uint64_t           u64State;
    /** The writer's native thread id, NIL_RTNATIVETHREAD when none. */
    volatile RTNATIVETHREAD     hNativeWriter;
    /** Read entries the writer made while writing. */
    volatile uint32_t           cWriterReads;
    /** The writer's nesting depth. */
    volatile uint32_t           cWriteRecursions;
    /** Wakes one waiting writer (auto reset). */
    RTSEMEVENT                  hEvtWrite;
    /** Releases all waiting readers (manual reset). */
    RTSEMEVENTMULTI             hEvtRead;
    /** Lock-validator record of the writer; the runtime makes none, deletion destroys one a caller set. */
    struct RTLOCKVALRECEXCL    *pValidatorWrite;
    /** Lock-validator record of the readers; the runtime makes none, deletion destroys one a caller set. */
    struct RTLOCKVALRECSHRD    *pValidatorRead;
} RTCRITSECTRW;
typedef RTCRITSECTRW *PRTCRITSECTRW;

#define RTCRITSECTRW_MAGIC              UINT32_C(0x19280620)
#define RTCRITSECTRW_MAGIC_DEAD         UINT32_C(0x19640629)

/** @name Read/write critical section state word.
 * Bit 15 and bits 47 to 63 have no meaning; every update preserves them.
 * @{ */
/** Width of each counter: 15 bits. */
#define RTCSRW_CNT_BITS                 15
#define RTCSRW_CNT_MASK                 UINT64_C(0x7fff)
/** Readers holding the lock plus readers waiting for the direction to turn. */
#define RTCSRW_CNT_RD_SHIFT             0
#define RTCSRW_CNT_RD_MASK              (RTCSRW_CNT_MASK << RTCSRW_CNT_RD_SHIFT)
/** The writer plus the writers waiting. */
#define RTCSRW_CNT_WR_SHIFT             16
#define RTCSRW_CNT_WR_MASK              (RTCSRW_CNT_MASK << RTCSRW_CNT_WR_SHIFT)
/** The direction: RTCSRW_DIR_READ or RTCSRW_DIR_WRITE. */
#define RTCSRW_DIR_SHIFT                31
#define RTCSRW_DIR_MASK                 (UINT64_C(1) << RTCSRW_DIR_SHIFT)
#define RTCSRW_DIR_READ                 UINT64_C(0)
#define RTCSRW_DIR_WRITE                UINT64_C(1)
/** Readers counted in the read count that have not yet passed the read event. */
#define RTCSRW_WAIT_CNT_RD_SHIFT        32
#define RTCSRW_WAIT_CNT_RD_MASK         (RTCSRW_CNT_MASK << RTCSRW_WAIT_CNT_RD_SHIFT)
/** @} */

RTDECL(int)      RTCritSectRwInit(PRTCRITSECTRW pThis) RT_NOEXCEPT;
RTDECL(int)      RTCritSectRwInitEx(PRTCRITSECTRW pThis, uint32_t fFlags, RTLOCKVALCLASS hClass, uint32_t uSubClass,
                                    const char *pszNameFmt, ...) RT_NOEXCEPT;
RTDECL(int)      RTCritSectRwDelete(PRTCRITSECTRW pThis) RT_NOEXCEPT;
RTDECL(int)      RTCritSectRwEnterShared(PRTCRITSECTRW pThis) RT_NOEXCEPT;
RTDECL(int)      RTCritSectRwEnterSharedDebug(PRTCRITSECTRW pThis, RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(int)      RTCritSectRwTryEnterShared(PRTCRITSECTRW pThis) RT_NOEXCEPT;
RTDECL(int)      RTCritSectRwTryEnterSharedDebug(PRTCRITSECTRW pThis, RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(int)      RTCritSectRwLeaveShared(PRTCRITSECTRW pThis) RT_NOEXCEPT;
RTDECL(int)      RTCritSectRwEnterExcl(PRTCRITSECTRW pThis) RT_NOEXCEPT;
RTDECL(int)      RTCritSectRwEnterExclDebug(PRTCRITSECTRW pThis, RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(int)      RTCritSectRwTryEnterExcl(PRTCRITSECTRW pThis) RT_NOEXCEPT;
RTDECL(int)      RTCritSectRwTryEnterExclDebug(PRTCRITSECTRW pThis, RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT;
RTDECL(int)      RTCritSectRwLeaveExcl(PRTCRITSECTRW pThis) RT_NOEXCEPT;
RTDECL(bool)     RTCritSectRwIsWriteOwner(PRTCRITSECTRW pThis) RT_NOEXCEPT;
RTDECL(bool)     RTCritSectRwIsReadOwner(PRTCRITSECTRW pThis, bool fWannaHear) RT_NOEXCEPT;
RTDECL(uint32_t) RTCritSectRwGetWriteRecursion(PRTCRITSECTRW pThis) RT_NOEXCEPT;
RTDECL(uint32_t) RTCritSectRwGetWriterReadRecursion(PRTCRITSECTRW pThis) RT_NOEXCEPT;
RTDECL(uint32_t) RTCritSectRwGetReadCount(PRTCRITSECTRW pThis) RT_NOEXCEPT;
RTDECL(uint32_t) RTCritSectRwSetSubClass(PRTCRITSECTRW pThis, uint32_t uSubClass) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_CRITSECT_H */
