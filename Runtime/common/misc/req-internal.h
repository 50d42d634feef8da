/*
 * The request record, the request queue record and the functions that the
 * request core (req.cpp) and its two owners, the queue (reqqueue.cpp) and the
 * thread pool (reqpool.cpp), offer one another.
 */
#ifndef NELK_REQ_INTERNAL_H
#define NELK_REQ_INTERNAL_H

#include <nelk/req.h>
#include <nelk/semaphore.h>

/** Magics of a live and of a destroyed request, queue and pool. */
#define RTREQ_MAGIC                 UINT32_C(0xfeed0001)
#define RTREQ_MAGIC_DEAD            UINT32_C(0x0112fffe)
#define RTREQPOOL_MAGIC             UINT32_C(0xfeed0002)
#define RTREQPOOL_MAGIC_DEAD        UINT32_C(0x0112fffd)
#define RTREQQUEUE_MAGIC            UINT32_C(0xfeed0003)
#define RTREQQUEUE_MAGIC_DEAD       UINT32_C(0x0112fffc)

/** Free lists of a queue, and how many recycled requests it keeps at most (a soft limit). */
#define RTREQQUEUE_FREE_LISTS       9
#define RTREQQUEUE_MAX_FREE         128

typedef struct RTREQQUEUEINT RTREQQUEUEINT;
typedef RTREQQUEUEINT *PRTREQQUEUEINT;
typedef struct RTREQPOOLINT RTREQPOOLINT;
typedef RTREQPOOLINT *PRTREQPOOLINT;

struct RTREQ
{
    uint32_t volatile           u32Magic;
    /** True while the completion event is known not to be signalled. */
    bool volatile               fEventSemClear;
    /** Set at allocation and by a pool's push-back. */
    bool volatile               fSignalPushBack;
    /** True when the owner is a pool, false for a queue. */
    bool                        fPoolOrQueue;
    /** The status: VERR_RT_REQUEST_STATUS_STILL_PENDING until completed. */
    int32_t volatile            iStatusX;
    /** RTREQSTATE. */
    uint32_t volatile           enmState;
    uint32_t volatile           cRefs;
    /** Link in the owner's lists. */
    PRTREQ volatile             pNext;
    /** The owning queue or pool; null once a pool cancelled the request. */
    union
    {
        void * volatile         pv;
        PRTREQQUEUEINT volatile pQueue;
        PRTREQPOOLINT volatile  pPool;
    } uOwner;
    uint64_t                    uSubmitNanoTs;
    /** Signalled when the request completes (unless it is a no-wait request). */
    RTSEMEVENT                  EventSem;
    /** Made on demand by a pool's push-back. */
    RTSEMEVENTMULTI             hPushBackEvt;
    /** RTREQFLAGS_XXX. */
    uint32_t                    fFlags;
    /** RTREQTYPE; 0 once released. */
    uint32_t                    enmType;
    union
    {
        struct
        {
            PFNRT               pfn;
            uint32_t            cArgs;
            uint64_t            aArgs[RTREQ_MAX_STORED_ARGS];
        } Internal;
    } u;
};

struct RTREQQUEUEINT
{
    uint32_t volatile           u32Magic;
    /** Set while requests are pending or running. */
    bool volatile               fBusy;
    /** Requests pushed by submitters, newest first. */
    PRTREQ volatile             pReqs;
    /** Requests already taken from pReqs, oldest first, that a stopped pass did not run. */
    PRTREQ volatile             pAlreadyPendingReqs;
    /** Counter picking the free lists. */
    uint32_t volatile           iReqFree;
    /** Requests in the free lists (advisory). */
    uint32_t volatile           cReqFree;
    /** Recycled requests, each list newest first. */
    PRTREQ volatile             apReqFree[RTREQQUEUE_FREE_LISTS];
    /** Signalled once per submission. */
    RTSEMEVENT                  EventSem;
};

RT_C_DECLS_BEGIN

/* Request core (req.cpp). */
DECLHIDDEN(int)  rtReqNewPacket(RTREQTYPE enmType, bool fPoolOrQueue, void *pvOwner, PRTREQ *phReq) RT_NOEXCEPT;
DECLHIDDEN(int)  rtReqResetPacket(PRTREQ pReq, RTREQTYPE enmType) RT_NOEXCEPT;
DECLHIDDEN(int)  rtReqProcessOne(PRTREQ pReq) RT_NOEXCEPT;
DECLHIDDEN(void) rtReqDestroy(PRTREQ pReq) RT_NOEXCEPT;
DECLHIDDEN(bool) rtReqIsValid(PRTREQ pReq) RT_NOEXCEPT;

/* Queue side (reqqueue.cpp). */
DECLHIDDEN(void) rtReqQueueSubmit(PRTREQQUEUEINT pQueue, PRTREQ pReq) RT_NOEXCEPT;
DECLHIDDEN(bool) rtReqQueueRecycle(PRTREQQUEUEINT pQueue, PRTREQ pReq) RT_NOEXCEPT;

/* Pool side (reqpool.cpp). */
DECLHIDDEN(void) rtReqPoolSubmit(PRTREQPOOLINT pPool, PRTREQ pReq) RT_NOEXCEPT;
DECLHIDDEN(bool) rtReqPoolRecycle(PRTREQPOOLINT pPool, PRTREQ pReq) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_REQ_INTERNAL_H */
