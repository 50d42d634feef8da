/*
 * Crossroads locks (RTSEMXROADS): two directions, north-south and east-west;
 * any number of threads may be inside one direction, the two exclude each
 * other.
 *
 * The whole state is one 64-bit word changed by compare-and-exchange: a count
 * per direction (threads inside plus those waiting to get in), the current
 * direction, and per direction the waiters that have not yet passed its
 * event.  A thread entering the current direction, or turning an idle lock,
 * is done with one exchange.  Otherwise it counts itself in and waits on its
 * direction's manual-reset multi-event.  The last thread to leave a direction
 * while the other has threads counted turns the direction, flags the other
 * event for reset and signals it, releasing all its waiters at once; the last
 * of them to pass resets it.  Both directions share one implementation
 * parameterised by the direction index.
 */
#include "generic/semxroads-generic.h"

#include <nelk/asm.h>
#include <nelk/err.h>
#include <nelk/mem.h>

/** Where a direction's fields sit in the state word. */
struct RTSEMXROADSLAYOUT
{
    unsigned    iCntShift;
    unsigned    iWaitShift;
};

static const RTSEMXROADSLAYOUT g_aXRoadsLayout[2] =
{
    /* RTSEMXROADS_DIR_NS */ { RTSEMXROADS_CNT_NS_SHIFT, RTSEMXROADS_WAIT_NS_SHIFT },
    /* RTSEMXROADS_DIR_EW */ { RTSEMXROADS_CNT_EW_SHIFT, RTSEMXROADS_WAIT_EW_SHIFT },
};

static inline bool rtSemXRoadsIsLive(RTSEMXROADSINTERNAL *pThis)
{
    return __atomic_load_n(&pThis->u32Magic, __ATOMIC_ACQUIRE) == RTSEMXROADS_MAGIC;
}

static inline uint64_t rtSemXRoadsState(RTSEMXROADSINTERNAL *pThis)
{
    return __atomic_load_n(&pThis->u64State, __ATOMIC_ACQUIRE);
}

static inline bool rtSemXRoadsCmpXchg(RTSEMXROADSINTERNAL *pThis, uint64_t u64New, uint64_t u64Old)
{
    return __atomic_compare_exchange_n(&pThis->u64State, &u64Old, u64New, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}

static inline uint64_t rtSemXRoadsField(uint64_t u64State, unsigned iShift)
{
    return (u64State >> iShift) & RTSEMXROADS_CNT_MASK;
}

static inline uint64_t rtSemXRoadsWithField(uint64_t u64State, unsigned iShift, uint64_t uValue)
{
    return (u64State & ~(RTSEMXROADS_CNT_MASK << iShift)) | ((uValue & RTSEMXROADS_CNT_MASK) << iShift);
}

static inline unsigned rtSemXRoadsDir(uint64_t u64State)
{
    return (unsigned)((u64State & RTSEMXROADS_DIR_MASK) >> RTSEMXROADS_DIR_SHIFT);
}

static inline uint64_t rtSemXRoadsWithDir(uint64_t u64State, unsigned iDir)
{
    return (u64State & ~RTSEMXROADS_DIR_MASK) | ((uint64_t)iDir << RTSEMXROADS_DIR_SHIFT);
}

/**
 * After a lost exchange: VERR_SEM_DESTROYED when the lock died meanwhile,
 * otherwise pause and let the caller retry.
 */
static int rtSemXRoadsRetry(RTSEMXROADSINTERNAL *pThis)
{
    if (!rtSemXRoadsIsLive(pThis))
        return VERR_SEM_DESTROYED;
    ASMNopPause();
    return VINF_SUCCESS;
}

/** Checks a handle: 1 for a live lock, 0 for null, otherwise VERR_INVALID_HANDLE. */
static int rtSemXRoadsCheck(RTSEMXROADSINTERNAL *pThis)
{
    if (pThis == NIL_RTSEMXROADS)
        return 0;
    if (!RT_VALID_PTR(pThis) || !rtSemXRoadsIsLive(pThis))
        return VERR_INVALID_HANDLE;
    return 1;
}


RTDECL(int) RTSemXRoadsCreate(PRTSEMXROADS phXRoads) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(phXRoads))
        return VERR_INVALID_POINTER;
    RTSEMXROADSINTERNAL *pThis = (RTSEMXROADSINTERNAL *)RTMemAllocZ(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    int rc = RTSemEventMultiCreate(&pThis->aDirs[RTSEMXROADS_DIR_NS].hEvt);
    if (RT_SUCCESS(rc))
    {
        rc = RTSemEventMultiCreate(&pThis->aDirs[RTSEMXROADS_DIR_EW].hEvt);
        if (RT_SUCCESS(rc))
        {
            pThis->u64State = 0;
            pThis->aDirs[RTSEMXROADS_DIR_NS].fNeedReset = false;
            pThis->aDirs[RTSEMXROADS_DIR_EW].fNeedReset = false;
            __atomic_store_n(&pThis->u32Magic, RTSEMXROADS_MAGIC, __ATOMIC_RELEASE);
            *phXRoads = pThis;
            return VINF_SUCCESS;
        }
        RTSemEventMultiDestroy(pThis->aDirs[RTSEMXROADS_DIR_NS].hEvt);
    }
    RTMemFree(pThis);
    return rc;
}

RTDECL(int) RTSemXRoadsDestroy(RTSEMXROADS hXRoads) RT_NOEXCEPT
{
    RTSEMXROADSINTERNAL *pThis = hXRoads;
    int rc = rtSemXRoadsCheck(pThis);
    if (rc <= 0)
        return rc;
    uint32_t u32Live = RTSEMXROADS_MAGIC;
    if (!__atomic_compare_exchange_n(&pThis->u32Magic, &u32Live, RTSEMXROADS_MAGIC_DEAD, false,
                                     __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
        return VERR_INVALID_HANDLE;

    for (RTSEMXROADSDIR &rDir : pThis->aDirs)
    {
        RTSEMEVENTMULTI hEvt = __atomic_exchange_n(&rDir.hEvt, NIL_RTSEMEVENTMULTI, __ATOMIC_SEQ_CST);
        RTSemEventMultiDestroy(hEvt);
    }
    RTMemFree(pThis);
    return VINF_SUCCESS;
}

static int rtSemXRoadsEnter(RTSEMXROADSINTERNAL *pThis, unsigned iDir)
{
    int rc = rtSemXRoadsCheck(pThis);
    if (rc <= 0)
        return rc;
    unsigned const iOther = iDir ^ 1;
    RTSEMXROADSLAYOUT const &rMine  = g_aXRoadsLayout[iDir];
    RTSEMXROADSLAYOUT const &rOther = g_aXRoadsLayout[iOther];
    RTSEMXROADSDIR &rDir = pThis->aDirs[iDir];

    /* Get in at once, or count ourselves in as a waiter. */
    for (;;)
    {
        uint64_t const u64Old = rtSemXRoadsState(pThis);
        uint64_t const cMine  = rtSemXRoadsField(u64Old, rMine.iCntShift);
        uint64_t u64New;
        bool fWait = false;
        if (rtSemXRoadsDir(u64Old) == iDir)
            u64New = rtSemXRoadsWithField(u64Old, rMine.iCntShift, cMine + 1);
        else if (cMine == 0 && rtSemXRoadsField(u64Old, rOther.iCntShift) == 0)
        {
            u64New = rtSemXRoadsWithField(u64Old, rOther.iCntShift, 0);
            u64New = rtSemXRoadsWithField(u64New, rMine.iCntShift, 1);
            u64New = rtSemXRoadsWithDir(u64New, iDir);
        }
        else
        {
            u64New = rtSemXRoadsWithField(u64Old, rMine.iCntShift, cMine + 1);
            u64New = rtSemXRoadsWithField(u64New, rMine.iWaitShift, rtSemXRoadsField(u64Old, rMine.iWaitShift) + 1);
            fWait = true;
        }
        if (rtSemXRoadsCmpXchg(pThis, u64New, u64Old))
        {
            if (!fWait)
                return VINF_SUCCESS;
            break;
        }
        rc = rtSemXRoadsRetry(pThis);
        if (RT_FAILURE(rc))
            return rc;
    }

    /* Wait until the direction turns to ours. */
    for (;;)
    {
        rc = RTSemEventMultiWait(__atomic_load_n(&rDir.hEvt, __ATOMIC_ACQUIRE), RT_INDEFINITE_WAIT);
        if (RT_FAILURE(rc))
            return rc;
        if (!rtSemXRoadsIsLive(pThis))
            return VERR_SEM_DESTROYED;
        if (rtSemXRoadsDir(rtSemXRoadsState(pThis)) == iDir)
            break;
    }

    /* Passed: the last waiter of the batch resets the event. */
    for (;;)
    {
        uint64_t const u64Old  = rtSemXRoadsState(pThis);
        uint64_t const cWaiters = rtSemXRoadsField(u64Old, rMine.iWaitShift) - 1;
        uint64_t const u64New  = rtSemXRoadsWithField(u64Old, rMine.iWaitShift, cWaiters);
        if (rtSemXRoadsCmpXchg(pThis, u64New, u64Old))
        {
            if (cWaiters == 0 && __atomic_exchange_n(&rDir.fNeedReset, false, __ATOMIC_ACQ_REL))
                return RTSemEventMultiReset(__atomic_load_n(&rDir.hEvt, __ATOMIC_ACQUIRE));
            return VINF_SUCCESS;
        }
        rc = rtSemXRoadsRetry(pThis);
        if (RT_FAILURE(rc))
            return rc;
    }
}

static int rtSemXRoadsLeave(RTSEMXROADSINTERNAL *pThis, unsigned iDir)
{
    int rc = rtSemXRoadsCheck(pThis);
    if (rc <= 0)
        return rc;
    unsigned const iOther = iDir ^ 1;
    RTSEMXROADSLAYOUT const &rMine  = g_aXRoadsLayout[iDir];
    RTSEMXROADSLAYOUT const &rOther = g_aXRoadsLayout[iOther];

    for (;;)
    {
        uint64_t const u64Old = rtSemXRoadsState(pThis);
        uint64_t const cMine  = rtSemXRoadsField(u64Old, rMine.iCntShift);
        /* Nobody is counted in this direction: a leave without an enter would wreck the word. */
        if (cMine == 0)
            return VERR_NOT_OWNER;
        if (cMine == 1 && rtSemXRoadsField(u64Old, rOther.iCntShift) != 0)
        {
            uint64_t u64New = rtSemXRoadsWithField(u64Old, rMine.iCntShift, 0);
            u64New = rtSemXRoadsWithDir(u64New, iOther);
            if (rtSemXRoadsCmpXchg(pThis, u64New, u64Old))
            {
                RTSEMXROADSDIR &rOtherDir = pThis->aDirs[iOther];
                (void)__atomic_exchange_n(&rOtherDir.fNeedReset, true, __ATOMIC_ACQ_REL);
                return RTSemEventMultiSignal(__atomic_load_n(&rOtherDir.hEvt, __ATOMIC_ACQUIRE));
            }
        }
        else
        {
            uint64_t const u64New = rtSemXRoadsWithField(u64Old, rMine.iCntShift, cMine - 1);
            if (rtSemXRoadsCmpXchg(pThis, u64New, u64Old))
                return VINF_SUCCESS;
        }
        rc = rtSemXRoadsRetry(pThis);
        if (RT_FAILURE(rc))
            return rc;
    }
}

RTDECL(int) RTSemXRoadsNSEnter(RTSEMXROADS hXRoads) RT_NOEXCEPT
{
    return rtSemXRoadsEnter(hXRoads, RTSEMXROADS_DIR_NS);
}

RTDECL(int) RTSemXRoadsNSLeave(RTSEMXROADS hXRoads) RT_NOEXCEPT
{
    return rtSemXRoadsLeave(hXRoads, RTSEMXROADS_DIR_NS);
}

RTDECL(int) RTSemXRoadsEWEnter(RTSEMXROADS hXRoads) RT_NOEXCEPT
{
    return rtSemXRoadsEnter(hXRoads, RTSEMXROADS_DIR_EW);
}

RTDECL(int) RTSemXRoadsEWLeave(RTSEMXROADS hXRoads) RT_NOEXCEPT
{
    return rtSemXRoadsLeave(hXRoads, RTSEMXROADS_DIR_EW);
}
