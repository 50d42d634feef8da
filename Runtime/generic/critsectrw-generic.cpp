/*
 * Read/write critical sections (RTCRITSECTRW): any number of readers, or one
 * writer who may nest and may also take read access while writing.
 *
 * The counters and the direction live in one 64-bit state word changed only
 * by compare-and-exchange, so an uncontended enter or leave is a single
 * exchange and no system call.  The lock alternates between a read and a
 * write direction.  While writers are counted the direction is write and new
 * readers count themselves in and wait on the manual-reset read event; when
 * the last writer leaves with readers counted it turns the direction to read,
 * flags the event for reset and signals it, releasing them all at once, and
 * the last of them to pass resets it.  Writers queue on the auto-reset write
 * event and are woken one at a time, by the last reader leaving or by the
 * writer before them.  The writer's id is taken by compare-and-exchange from
 * nil; the two recursion counts belong to the writer alone.
 */
#include <nelk/critsect.h>
#include <nelk/asm.h>
#include <nelk/err.h>
#include <nelk/lockvalidator.h>

#include "internal/thread-hooks.h"

/** @name State word access.
 * @{ */
static inline uint64_t rtCsRwState(PRTCRITSECTRW pThis)
{
    return __atomic_load_n(&pThis->u64State, __ATOMIC_ACQUIRE);
}

static inline bool rtCsRwCmpXchgState(PRTCRITSECTRW pThis, uint64_t u64New, uint64_t u64Old)
{
    return __atomic_compare_exchange_n(&pThis->u64State, &u64Old, u64New, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}

static inline uint64_t rtCsRwField(uint64_t u64State, unsigned iShift)
{
    return (u64State >> iShift) & RTCSRW_CNT_MASK;
}

static inline uint64_t rtCsRwWithField(uint64_t u64State, unsigned iShift, uint64_t uValue)
{
    return (u64State & ~(RTCSRW_CNT_MASK << iShift)) | ((uValue & RTCSRW_CNT_MASK) << iShift);
}

static inline uint64_t rtCsRwReaders(uint64_t u64State)
{
    return rtCsRwField(u64State, RTCSRW_CNT_RD_SHIFT);
}

static inline uint64_t rtCsRwWriters(uint64_t u64State)
{
    return rtCsRwField(u64State, RTCSRW_CNT_WR_SHIFT);
}

static inline bool rtCsRwIsWriteDir(uint64_t u64State)
{
    return (u64State & RTCSRW_DIR_MASK) != 0;
}
/** @} */

static inline bool rtCsRwIsLive(PRTCRITSECTRW pThis)
{
    return __atomic_load_n(&pThis->u32Magic, __ATOMIC_ACQUIRE) == RTCRITSECTRW_MAGIC;
}

/** Entry check of every operation but initialisation and deletion. */
static inline bool rtCsRwIsValid(PRTCRITSECTRW pThis)
{
    return RT_VALID_PTR(pThis) && rtCsRwIsLive(pThis);
}

static inline RTNATIVETHREAD rtCsRwWriter(PRTCRITSECTRW pThis)
{
    return __atomic_load_n(&pThis->hNativeWriter, __ATOMIC_ACQUIRE);
}

/** Takes the writer slot when it is free. */
static inline bool rtCsRwTryClaimWriter(PRTCRITSECTRW pThis, RTNATIVETHREAD hNativeSelf)
{
    RTNATIVETHREAD hNil = NIL_RTNATIVETHREAD;
    return __atomic_compare_exchange_n(&pThis->hNativeWriter, &hNil, hNativeSelf, false,
                                       __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}

/**
 * After a lost exchange on the state word: VERR_SEM_DESTROYED when
 * @a fCheckMagic and the section died meanwhile, otherwise pause for a retry.
 */
static int rtCsRwRetry(PRTCRITSECTRW pThis, bool fCheckMagic)
{
    if (fCheckMagic && !rtCsRwIsLive(pThis))
        return VERR_SEM_DESTROYED;
    ASMNopPause();
    return VINF_SUCCESS;
}

/** Adds @a iRdDelta to the read count and the waiting readers (a waiter giving up or passing). */
static void rtCsRwAddReaders(PRTCRITSECTRW pThis, int iRdDelta, int iWaitDelta)
{
    for (;;)
    {
        uint64_t const u64Old = rtCsRwState(pThis);
        uint64_t u64New = rtCsRwWithField(u64Old, RTCSRW_CNT_RD_SHIFT, rtCsRwReaders(u64Old) + (uint64_t)(int64_t)iRdDelta);
        u64New = rtCsRwWithField(u64New, RTCSRW_WAIT_CNT_RD_SHIFT,
                                 rtCsRwField(u64Old, RTCSRW_WAIT_CNT_RD_SHIFT) + (uint64_t)(int64_t)iWaitDelta);
        if (rtCsRwCmpXchgState(pThis, u64New, u64Old))
            return;
        ASMNopPause();
    }
}

/**
 * Takes one off the write count (a waiting or trying writer giving up).
 *
 * A writer leaving, or the last reader leaving, may have counted the one
 * giving up as the next writer and signalled the write event for it instead
 * of releasing the readers that wait meanwhile.  So when this takes the last
 * writer out of the count while readers are counted in the write direction,
 * it turns the direction and releases them, as the last writer leaving
 * would; otherwise they would wait until some later writer came and went.
 */
static void rtCsRwDropWriter(PRTCRITSECTRW pThis)
{
    for (;;)
    {
        uint64_t const u64Old   = rtCsRwState(pThis);
        uint64_t const cWriters = rtCsRwWriters(u64Old) - 1;
        bool const     fRelease = cWriters == 0 && rtCsRwIsWriteDir(u64Old) && rtCsRwReaders(u64Old) != 0;
        uint64_t const u64New   = fRelease ? u64Old & ~(RTCSRW_CNT_WR_MASK | RTCSRW_DIR_MASK)
                                           : rtCsRwWithField(u64Old, RTCSRW_CNT_WR_SHIFT, cWriters);
        if (rtCsRwCmpXchgState(pThis, u64New, u64Old))
        {
            if (fRelease)
            {
                (void)__atomic_exchange_n(&pThis->fNeedReset, true, __ATOMIC_ACQ_REL);
                RTSemEventMultiSignal(__atomic_load_n(&pThis->hEvtRead, __ATOMIC_ACQUIRE));
            }
            return;
        }
        ASMNopPause();
    }
}


RTDECL(int) RTCritSectRwInit(PRTCRITSECTRW pThis) RT_NOEXCEPT
{
    return RTCritSectRwInitEx(pThis, 0, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUB_CLASS_NONE, "RTCritSectRw");
}

RTDECL(int) RTCritSectRwInitEx(PRTCRITSECTRW pThis, uint32_t fFlags, RTLOCKVALCLASS hClass, uint32_t uSubClass,
                               const char *pszNameFmt, ...) RT_NOEXCEPT
{
    RT_NOREF(hClass, uSubClass, pszNameFmt);
    if (fFlags & ~RTCRITSECT_FLAGS_VALID_MASK)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pThis))
        return VERR_INVALID_POINTER;

    pThis->u32Magic         = RTCRITSECTRW_MAGIC_DEAD;
    pThis->fNeedReset       = false;
    pThis->fFlags           = (uint16_t)fFlags;
    pThis->u64State         = 0;
    pThis->hNativeWriter    = NIL_RTNATIVETHREAD;
    pThis->cWriterReads     = 0;
    pThis->cWriteRecursions = 0;
    pThis->hEvtWrite        = NIL_RTSEMEVENT;
    pThis->hEvtRead         = NIL_RTSEMEVENTMULTI;
    pThis->pValidatorWrite  = NULL;
    pThis->pValidatorRead   = NULL;

    int rc = RTSemEventMultiCreate(&pThis->hEvtRead);
    if (RT_FAILURE(rc))
    {
        pThis->hEvtRead = NIL_RTSEMEVENTMULTI;
        return rc;
    }
    rc = RTSemEventCreate(&pThis->hEvtWrite);
    if (RT_FAILURE(rc))
    {
        RTSemEventMultiDestroy(pThis->hEvtRead);
        pThis->hEvtRead  = NIL_RTSEMEVENTMULTI;
        pThis->hEvtWrite = NIL_RTSEMEVENT;
        return rc;
    }
    __atomic_store_n(&pThis->u32Magic, RTCRITSECTRW_MAGIC, __ATOMIC_RELEASE);
    return VINF_SUCCESS;
}

/** Waits for the direction to turn to read; the caller is counted as a waiting reader. */
static int rtCsRwWaitForReadDir(PRTCRITSECTRW pThis)
{
    RTTHREAD const hThreadSelf = rtThreadHookSelf();
    for (;;)
    {
        rtThreadHookBlocking(hThreadSelf, RTTHREADHOOK_STATE_RW_READ, false);
        int rc = RTSemEventMultiWait(__atomic_load_n(&pThis->hEvtRead, __ATOMIC_ACQUIRE), RT_INDEFINITE_WAIT);
        rtThreadHookUnblocked(hThreadSelf, RTTHREADHOOK_STATE_RW_READ);
        if (!rtCsRwIsLive(pThis))
            return VERR_SEM_DESTROYED;
        if (RT_FAILURE(rc))
        {
            rtCsRwAddReaders(pThis, -1, -1);
            return rc;
        }
        if (!rtCsRwIsWriteDir(rtCsRwState(pThis)))
            break;
    }

    /* Passed the event: the last reader of the batch resets it. */
    for (;;)
    {
        uint64_t const u64Old   = rtCsRwState(pThis);
        uint64_t const cWaiting = rtCsRwField(u64Old, RTCSRW_WAIT_CNT_RD_SHIFT) - 1;
        uint64_t const u64New   = rtCsRwWithField(u64Old, RTCSRW_WAIT_CNT_RD_SHIFT, cWaiting);
        if (rtCsRwCmpXchgState(pThis, u64New, u64Old))
        {
            if (cWaiting == 0 && __atomic_exchange_n(&pThis->fNeedReset, false, __ATOMIC_ACQ_REL))
                return RTSemEventMultiReset(__atomic_load_n(&pThis->hEvtRead, __ATOMIC_ACQUIRE));
            return VINF_SUCCESS;
        }
        int rc = rtCsRwRetry(pThis, true);
        if (RT_FAILURE(rc))
            return rc;
    }
}

static int rtCsRwEnterShared(PRTCRITSECTRW pThis, bool fTry)
{
    if (!rtCsRwIsValid(pThis))
        return VERR_SEM_DESTROYED;

    for (;;)
    {
        uint64_t const u64Old = rtCsRwState(pThis);
        uint64_t u64New;
        bool fWait = false;
        if (!rtCsRwIsWriteDir(u64Old))
            u64New = rtCsRwWithField(u64Old, RTCSRW_CNT_RD_SHIFT, rtCsRwReaders(u64Old) + 1);
        else if (rtCsRwReaders(u64Old) == 0 && rtCsRwWriters(u64Old) == 0)
            /* A free section left in the write direction: turn it (bit 15 and the waiters stay). */
            u64New = (u64Old & ~(RTCSRW_CNT_RD_MASK | RTCSRW_CNT_WR_MASK | RTCSRW_DIR_MASK)) | 1;
        else
        {
            if (rtCsRwWriter(pThis) == rtThreadHookNativeSelf())
            {
                __atomic_add_fetch(&pThis->cWriterReads, 1, __ATOMIC_RELAXED);
                return VINF_SUCCESS;
            }
            if (fTry)
                return VERR_SEM_BUSY;
            u64New = rtCsRwWithField(u64Old, RTCSRW_CNT_RD_SHIFT, rtCsRwReaders(u64Old) + 1);
            u64New = rtCsRwWithField(u64New, RTCSRW_WAIT_CNT_RD_SHIFT, rtCsRwField(u64Old, RTCSRW_WAIT_CNT_RD_SHIFT) + 1);
            fWait = true;
        }
        if (rtCsRwCmpXchgState(pThis, u64New, u64Old))
            return fWait ? rtCsRwWaitForReadDir(pThis) : VINF_SUCCESS;
        int rc = rtCsRwRetry(pThis, true);
        if (RT_FAILURE(rc))
            return rc;
    }
}

RTDECL(int) RTCritSectRwEnterShared(PRTCRITSECTRW pThis) RT_NOEXCEPT
{
    return rtCsRwEnterShared(pThis, false);
}

RTDECL(int) RTCritSectRwEnterSharedDebug(PRTCRITSECTRW pThis, RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    RT_NOREF(uId, pszFile, iLine, pszFunction);
    return rtCsRwEnterShared(pThis, false);
}

RTDECL(int) RTCritSectRwTryEnterShared(PRTCRITSECTRW pThis) RT_NOEXCEPT
{
    return rtCsRwEnterShared(pThis, true);
}

RTDECL(int) RTCritSectRwTryEnterSharedDebug(PRTCRITSECTRW pThis, RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    RT_NOREF(uId, pszFile, iLine, pszFunction);
    return rtCsRwEnterShared(pThis, true);
}

RTDECL(int) RTCritSectRwLeaveShared(PRTCRITSECTRW pThis) RT_NOEXCEPT
{
    if (!rtCsRwIsValid(pThis))
        return VERR_SEM_DESTROYED;

    for (;;)
    {
        uint64_t const u64Old = rtCsRwState(pThis);
        if (rtCsRwIsWriteDir(u64Old))
        {
            /* Only the writer reads in the write direction. */
            if (   rtCsRwWriter(pThis) != rtThreadHookNativeSelf()
                || __atomic_load_n(&pThis->cWriterReads, __ATOMIC_RELAXED) == 0)
                return VERR_NOT_OWNER;
            __atomic_sub_fetch(&pThis->cWriterReads, 1, __ATOMIC_RELAXED);
            return VINF_SUCCESS;
        }

        uint64_t const cReaders = rtCsRwReaders(u64Old);
        if (cReaders == 0)
            return VERR_NOT_OWNER;
        if (cReaders == 1 && rtCsRwWriters(u64Old) != 0)
        {
            /* The last reader out hands the section to the first waiting writer. */
            uint64_t const u64New = rtCsRwWithField(u64Old, RTCSRW_CNT_RD_SHIFT, 0) | RTCSRW_DIR_MASK;
            if (rtCsRwCmpXchgState(pThis, u64New, u64Old))
                return RTSemEventSignal(__atomic_load_n(&pThis->hEvtWrite, __ATOMIC_ACQUIRE));
        }
        else
        {
            uint64_t const u64New = rtCsRwWithField(u64Old, RTCSRW_CNT_RD_SHIFT, cReaders - 1);
            if (rtCsRwCmpXchgState(pThis, u64New, u64Old))
                return VINF_SUCCESS;
        }
        int rc = rtCsRwRetry(pThis, false);
        if (RT_FAILURE(rc))
            return rc;
    }
}

/** Waits on the write event until the section is turned over to this writer. */
static int rtCsRwWaitForWriterSlot(PRTCRITSECTRW pThis, RTNATIVETHREAD hNativeSelf)
{
    RTTHREAD const hThreadSelf = rtThreadHookSelf();
    for (;;)
    {
        rtThreadHookBlocking(hThreadSelf, RTTHREADHOOK_STATE_RW_WRITE, false);
        int rc = RTSemEventWait(__atomic_load_n(&pThis->hEvtWrite, __ATOMIC_ACQUIRE), RT_INDEFINITE_WAIT);
        rtThreadHookUnblocked(hThreadSelf, RTTHREADHOOK_STATE_RW_WRITE);
        if (!rtCsRwIsLive(pThis))
            return VERR_SEM_DESTROYED;
        if (RT_FAILURE(rc))
        {
            rtCsRwDropWriter(pThis);
            return rc;
        }
        if (rtCsRwIsWriteDir(rtCsRwState(pThis)) && rtCsRwTryClaimWriter(pThis, hNativeSelf))
        {
            __atomic_store_n(&pThis->cWriteRecursions, 1, __ATOMIC_RELAXED);
            return VINF_SUCCESS;
        }
    }
}

static int rtCsRwEnterExcl(PRTCRITSECTRW pThis, bool fTry)
{
    if (!rtCsRwIsValid(pThis))
        return VERR_SEM_DESTROYED;

    RTNATIVETHREAD const hNativeSelf = rtThreadHookNativeSelf();
    if (rtCsRwWriter(pThis) == hNativeSelf)
    {
        __atomic_add_fetch(&pThis->cWriteRecursions, 1, __ATOMIC_RELAXED);
        return VINF_SUCCESS;
    }

    /* Count ourselves in; a free section in the read direction turns to write. */
    uint64_t u64New;
    for (;;)
    {
        uint64_t const u64Old = rtCsRwState(pThis);
        if (!rtCsRwIsWriteDir(u64Old) && rtCsRwReaders(u64Old) == 0 && rtCsRwWriters(u64Old) == 0)
            u64New = rtCsRwWithField(u64Old, RTCSRW_CNT_WR_SHIFT, 1) | RTCSRW_DIR_MASK;
        else
            u64New = rtCsRwWithField(u64Old, RTCSRW_CNT_WR_SHIFT, rtCsRwWriters(u64Old) + 1);
        if (rtCsRwCmpXchgState(pThis, u64New, u64Old))
            break;
        int rc = rtCsRwRetry(pThis, true);
        if (RT_FAILURE(rc))
            return rc;
    }

    if (   rtCsRwIsWriteDir(u64New)
        && (rtCsRwWriters(u64New) == 1 || fTry)
        && rtCsRwTryClaimWriter(pThis, hNativeSelf))
    {
        __atomic_store_n(&pThis->cWriteRecursions, 1, __ATOMIC_RELAXED);
        return VINF_SUCCESS;
    }
    if (fTry)
    {
        rtCsRwDropWriter(pThis);
        return VERR_SEM_BUSY;
    }
    return rtCsRwWaitForWriterSlot(pThis, hNativeSelf);
}

RTDECL(int) RTCritSectRwEnterExcl(PRTCRITSECTRW pThis) RT_NOEXCEPT
{
    return rtCsRwEnterExcl(pThis, false);
}

RTDECL(int) RTCritSectRwEnterExclDebug(PRTCRITSECTRW pThis, RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    RT_NOREF(uId, pszFile, iLine, pszFunction);
    return rtCsRwEnterExcl(pThis, false);
}

RTDECL(int) RTCritSectRwTryEnterExcl(PRTCRITSECTRW pThis) RT_NOEXCEPT
{
    return rtCsRwEnterExcl(pThis, true);
}

RTDECL(int) RTCritSectRwTryEnterExclDebug(PRTCRITSECTRW pThis, RTHCUINTPTR uId, RT_SRC_POS_DECL) RT_NOEXCEPT
{
    RT_NOREF(uId, pszFile, iLine, pszFunction);
    return rtCsRwEnterExcl(pThis, true);
}

RTDECL(int) RTCritSectRwLeaveExcl(PRTCRITSECTRW pThis) RT_NOEXCEPT
{
    if (!rtCsRwIsValid(pThis))
        return VERR_SEM_DESTROYED;
    if (rtCsRwWriter(pThis) != rtThreadHookNativeSelf())
        return VERR_NOT_OWNER;

    uint32_t const cWriteRecursions = __atomic_load_n(&pThis->cWriteRecursions, __ATOMIC_RELAXED);
    if (cWriteRecursions != 1)
    {
        __atomic_store_n(&pThis->cWriteRecursions, cWriteRecursions - 1, __ATOMIC_RELAXED);
        return VINF_SUCCESS;
    }
    /* The read entries made while writing must be left before the last write entry. */
    if (__atomic_load_n(&pThis->cWriterReads, __ATOMIC_RELAXED) != 0)
        return VERR_WRONG_ORDER;

    (void)__atomic_exchange_n(&pThis->cWriteRecursions, 0, __ATOMIC_ACQ_REL);
    (void)__atomic_exchange_n(&pThis->hNativeWriter, NIL_RTNATIVETHREAD, __ATOMIC_ACQ_REL);

    for (;;)
    {
        uint64_t const u64Old = rtCsRwState(pThis);
        uint64_t const cWriters = rtCsRwWriters(u64Old) - 1;
        if (cWriters == 0 && rtCsRwReaders(u64Old) != 0)
        {
            /* The last writer out turns the direction and releases every waiting reader. */
            uint64_t const u64New = u64Old & ~(RTCSRW_CNT_WR_MASK | RTCSRW_DIR_MASK);
            if (rtCsRwCmpXchgState(pThis, u64New, u64Old))
            {
                (void)__atomic_exchange_n(&pThis->fNeedReset, true, __ATOMIC_ACQ_REL);
                return RTSemEventMultiSignal(__atomic_load_n(&pThis->hEvtRead, __ATOMIC_ACQUIRE));
            }
        }
        else
        {
            uint64_t const u64New = rtCsRwWithField(u64Old, RTCSRW_CNT_WR_SHIFT, cWriters);
            if (rtCsRwCmpXchgState(pThis, u64New, u64Old))
            {
                if (cWriters != 0)
                    return RTSemEventSignal(__atomic_load_n(&pThis->hEvtWrite, __ATOMIC_ACQUIRE));
                return VINF_SUCCESS;
            }
        }
        int rc = rtCsRwRetry(pThis, true);
        if (RT_FAILURE(rc))
            return rc;
    }
}

RTDECL(bool) RTCritSectRwIsWriteOwner(PRTCRITSECTRW pThis) RT_NOEXCEPT
{
    if (!rtCsRwIsValid(pThis))
        return false;
    return rtCsRwWriter(pThis) == rtThreadHookNativeSelf();
}

RTDECL(bool) RTCritSectRwIsReadOwner(PRTCRITSECTRW pThis, bool fWannaHear) RT_NOEXCEPT
{
    if (!rtCsRwIsValid(pThis))
        return false;
    uint64_t const u64State = rtCsRwState(pThis);
    if (rtCsRwIsWriteDir(u64State))
        return rtCsRwWriter(pThis) == rtThreadHookNativeSelf();
    /* Readers are not tracked one by one: answer what the caller wants to hear while any are in. */
    if (rtCsRwReaders(u64State) == 0)
        return false;
    return fWannaHear;
}

RTDECL(uint32_t) RTCritSectRwGetWriteRecursion(PRTCRITSECTRW pThis) RT_NOEXCEPT
{
    if (!rtCsRwIsValid(pThis))
        return 0;
    return __atomic_load_n(&pThis->cWriteRecursions, __ATOMIC_RELAXED);
}

RTDECL(uint32_t) RTCritSectRwGetWriterReadRecursion(PRTCRITSECTRW pThis) RT_NOEXCEPT
{
    if (!rtCsRwIsValid(pThis))
        return 0;
    return __atomic_load_n(&pThis->cWriterReads, __ATOMIC_RELAXED);
}

RTDECL(uint32_t) RTCritSectRwGetReadCount(PRTCRITSECTRW pThis) RT_NOEXCEPT
{
    if (!rtCsRwIsValid(pThis))
        return 0;
    uint64_t const u64State = rtCsRwState(pThis);
    if (rtCsRwIsWriteDir(u64State))
        return 0;
    return (uint32_t)rtCsRwReaders(u64State);
}

RTDECL(uint32_t) RTCritSectRwSetSubClass(PRTCRITSECTRW pThis, uint32_t uSubClass) RT_NOEXCEPT
{
    RT_NOREF(pThis, uSubClass);
    return 0;
}

RTDECL(int) RTCritSectRwDelete(PRTCRITSECTRW pThis) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pThis))
        return VERR_INVALID_PARAMETER;
    uint32_t u32Live = RTCRITSECTRW_MAGIC;
    if (!__atomic_compare_exchange_n(&pThis->u32Magic, &u32Live, RTCRITSECTRW_MAGIC_DEAD, false,
                                     __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
        return VERR_INVALID_PARAMETER;

    pThis->fFlags = 0;
    __atomic_store_n(&pThis->u64State, 0, __ATOMIC_RELEASE);
    RTSEMEVENT      hEvtWrite = __atomic_exchange_n(&pThis->hEvtWrite, NIL_RTSEMEVENT, __ATOMIC_SEQ_CST);
    RTSEMEVENTMULTI hEvtRead  = __atomic_exchange_n(&pThis->hEvtRead, NIL_RTSEMEVENTMULTI, __ATOMIC_SEQ_CST);
    int rc  = RTSemEventDestroy(hEvtWrite);
    int rc2 = RTSemEventMultiDestroy(hEvtRead);
    RTLockValidatorRecSharedDestroy(&pThis->pValidatorRead);
    RTLockValidatorRecExclDestroy(&pThis->pValidatorWrite);
    return RT_FAILURE(rc) ? rc : rc2;
}
