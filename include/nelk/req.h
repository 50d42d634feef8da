/*
 * Requests: a function call packaged so that another thread can execute it
 * while the submitter waits for its status.
 *
 * A request (RTREQ) holds a function pointer and up to 64 stored 64-bit
 * arguments, of which at most 12 are passed to the function.  Every request
 * belongs to an owner that executes it: a request queue (RTREQQUEUE), which a
 * caller drains on its own thread with RTReqQueueProcess, or a request thread
 * pool (RTREQPOOL), whose worker threads grow on demand up to a maximum and
 * retire again after staying idle.  Requests are reference counted; the last
 * release hands a request back to its owner's free store for reuse.
 */
#ifndef NELK_REQ_H
#define NELK_REQ_H

#include <nelk/types.h>

#include <stdarg.h>

RT_C_DECLS_BEGIN

/** A generic function pointer; requests call it with their 64-bit arguments and it returns a status. */
typedef DECLCALLBACKPTR(void, PFNRT)(void);

/** A request packet (opaque). */
typedef struct RTREQ RTREQ;
typedef RTREQ *PRTREQ;
#define NIL_RTREQ                       ((PRTREQ)0)

/** A request queue handle. */
typedef struct RTREQQUEUEINT *RTREQQUEUE;
typedef RTREQQUEUE *PRTREQQUEUE;
#define NIL_RTREQQUEUE                  ((RTREQQUEUE)0)

/** A request thread pool handle. */
typedef struct RTREQPOOLINT *RTREQPOOL;
typedef RTREQPOOL *PRTREQPOOL;
#define NIL_RTREQPOOL                   ((RTREQPOOL)0)

/** Request types. */
typedef enum RTREQTYPE
{
    RTREQTYPE_INVALID = 0,
    /** A call of an internal function with its stored arguments. */
    RTREQTYPE_INTERNAL = 1,
    RTREQTYPE_MAX
} RTREQTYPE;

/** Request states. */
typedef enum RTREQSTATE
{
    RTREQSTATE_INVALID = 0,
    RTREQSTATE_ALLOCATED = 1,
    RTREQSTATE_QUEUED = 2,
    RTREQSTATE_PROCESSING = 3,
    RTREQSTATE_COMPLETED = 4,
    RTREQSTATE_FREE = 5,
    RTREQSTATE_END
} RTREQSTATE;

/** @name Request flags.
 * @{ */
/** The call's status is ignored; the request's status becomes VINF_SUCCESS. */
#define RTREQFLAGS_VOID                 UINT32_C(0x00000001)
/** The submitter neither waits nor keeps a reference; the completion event is not signalled. */
#define RTREQFLAGS_NO_WAIT              UINT32_C(0x00000002)
/** All valid flags. */
#define RTREQFLAGS_MASK                 UINT32_C(0x00000003)
/** @} */

/** Most arguments a request can store, and most that are passed to its function. */
#define RTREQ_MAX_STORED_ARGS           64
#define RTREQ_MAX_CALL_ARGS             12

/** Adds a reference; returns the new count, UINT32_MAX for an invalid request. */
RTDECL(uint32_t) RTReqRetain(PRTREQ pReq) RT_NOEXCEPT;
/** Drops a reference (NULL allowed, answering 0); returns the new count, UINT32_MAX for an invalid request. */
RTDECL(uint32_t) RTReqRelease(PRTREQ pReq) RT_NOEXCEPT;
/** Submits an allocated request to its owner and waits up to cMillies for it unless it is a no-wait request. */
RTDECL(int)      RTReqSubmit(PRTREQ pReq, RTMSINTERVAL cMillies) RT_NOEXCEPT;
/** Waits up to cMillies for a submitted request to complete. */
RTDECL(int)      RTReqWait(PRTREQ pReq, RTMSINTERVAL cMillies) RT_NOEXCEPT;
/** The request's status: VERR_RT_REQUEST_STATUS_STILL_PENDING until it completed. */
RTDECL(int)      RTReqGetStatus(PRTREQ pReq) RT_NOEXCEPT;

/** @name Request queues.
 * @{ */
RTDECL(int)  RTReqQueueCreate(PRTREQQUEUE phQueue) RT_NOEXCEPT;
/** Destroys a queue (NIL allowed); submitted requests that were not processed are left alone. */
RTDECL(int)  RTReqQueueDestroy(RTREQQUEUE hQueue) RT_NOEXCEPT;
/** Allocates a request owned by the queue. */
RTDECL(int)  RTReqQueueAlloc(RTREQQUEUE hQueue, RTREQTYPE enmType, PRTREQ *phReq) RT_NOEXCEPT;
/** Executes the queue's requests on the calling thread until one returns something other than
 *  VINF_SUCCESS (that status is returned) or nothing arrives within cMillies (VERR_TIMEOUT). */
RTDECL(int)  RTReqQueueProcess(RTREQQUEUE hQueue, RTMSINTERVAL cMillies) RT_NOEXCEPT;
/** Whether requests are pending or running. */
RTDECL(bool) RTReqQueueIsBusy(RTREQQUEUE hQueue) RT_NOEXCEPT;
/** Calls pfnFunction with cArgs 64-bit arguments on the queue's processing thread. */
RTDECL(int)  RTReqQueueCallV(RTREQQUEUE hQueue, PRTREQ *ppReq, RTMSINTERVAL cMillies, uint32_t fFlags,
                             PFNRT pfnFunction, unsigned cArgs, va_list Args) RT_NOEXCEPT;
RTDECL(int)  RTReqQueueCall(RTREQQUEUE hQueue, PRTREQ *ppReq, RTMSINTERVAL cMillies,
                            PFNRT pfnFunction, unsigned cArgs, ...) RT_NOEXCEPT;
RTDECL(int)  RTReqQueueCallVoid(RTREQQUEUE hQueue, PRTREQ *ppReq, RTMSINTERVAL cMillies,
                                PFNRT pfnFunction, unsigned cArgs, ...) RT_NOEXCEPT;
RTDECL(int)  RTReqQueueCallEx(RTREQQUEUE hQueue, PRTREQ *ppReq, RTMSINTERVAL cMillies, uint32_t fFlags,
                              PFNRT pfnFunction, unsigned cArgs, ...) RT_NOEXCEPT;
/** @} */

/** @name Request thread pools.
 * @{ */
/** Configuration variables of a pool. */
typedef enum RTREQPOOLCFGVAR
{
    RTREQPOOLCFGVAR_INVALID = 0,
    RTREQPOOLCFGVAR_THREAD_TYPE,
    RTREQPOOLCFGVAR_MIN_THREADS,
    RTREQPOOLCFGVAR_MAX_THREADS,
    RTREQPOOLCFGVAR_MS_MIN_IDLE,
    RTREQPOOLCFGVAR_MS_IDLE_SLEEP,
    RTREQPOOLCFGVAR_PUSH_BACK_THRESHOLD,
    RTREQPOOLCFGVAR_PUSH_BACK_MIN_MS,
    RTREQPOOLCFGVAR_PUSH_BACK_MAX_MS,
    RTREQPOOLCFGVAR_MAX_FREE_REQUESTS,
    RTREQPOOLCFGVAR_END
} RTREQPOOLCFGVAR;

/** Statistics of a pool. */
typedef enum RTREQPOOLSTAT
{
    RTREQPOOLSTAT_INVALID = 0,
    RTREQPOOLSTAT_THREADS,
    RTREQPOOLSTAT_THREADS_CREATED,
    RTREQPOOLSTAT_REQUESTS_PROCESSED,
    RTREQPOOLSTAT_REQUESTS_SUBMITTED,
    RTREQPOOLSTAT_REQUESTS_PENDING,
    RTREQPOOLSTAT_REQUESTS_ACTIVE,
    RTREQPOOLSTAT_REQUESTS_FREE,
    RTREQPOOLSTAT_NS_TOTAL_REQ_PROCESSING,
    RTREQPOOLSTAT_NS_TOTAL_REQ_QUEUED,
    RTREQPOOLSTAT_NS_AVERAGE_REQ_PROCESSING,
    RTREQPOOLSTAT_NS_AVERAGE_REQ_QUEUED,
    RTREQPOOLSTAT_END
} RTREQPOOLSTAT;

/** Creates a pool without workers; 0xFFFFFFFF arguments pick the defaults (see the configuration variables). */
RTDECL(int)      RTReqPoolCreate(uint32_t cMaxThreads, RTMSINTERVAL cMsMinIdle, uint32_t cThreadsPushBackThreshold,
                                 uint32_t cMsMaxPushBack, const char *pszName, PRTREQPOOL phPool) RT_NOEXCEPT;
RTDECL(uint32_t) RTReqPoolRetain(RTREQPOOL hPool) RT_NOEXCEPT;
/** Drops a reference (NIL allowed); the last one cancels pending requests and waits for the workers. */
RTDECL(uint32_t) RTReqPoolRelease(RTREQPOOL hPool) RT_NOEXCEPT;
RTDECL(int)      RTReqPoolSetCfgVar(RTREQPOOL hPool, RTREQPOOLCFGVAR enmVar, uint64_t uValue) RT_NOEXCEPT;
/** A variable's value; UINT64_MAX for an invalid pool or variable. */
RTDECL(uint64_t) RTReqPoolGetCfgVar(RTREQPOOL hPool, RTREQPOOLCFGVAR enmVar) RT_NOEXCEPT;
/** A statistic; UINT64_MAX for an invalid pool or statistic. */
RTDECL(uint64_t) RTReqPoolGetStat(RTREQPOOL hPool, RTREQPOOLSTAT enmStat) RT_NOEXCEPT;
RTDECL(int)      RTReqPoolAlloc(RTREQPOOL hPool, RTREQTYPE enmType, PRTREQ *phReq) RT_NOEXCEPT;
RTDECL(int)      RTReqPoolCallExV(RTREQPOOL hPool, RTMSINTERVAL cMillies, PRTREQ *phReq, uint32_t fFlags,
                                  PFNRT pfnFunction, unsigned cArgs, va_list va) RT_NOEXCEPT;
RTDECL(int)      RTReqPoolCallEx(RTREQPOOL hPool, RTMSINTERVAL cMillies, PRTREQ *phReq, uint32_t fFlags,
                                 PFNRT pfnFunction, unsigned cArgs, ...) RT_NOEXCEPT;
/** Calls and waits without a timeout; returns the request's status or the submission's failure. */
RTDECL(int)      RTReqPoolCallWait(RTREQPOOL hPool, PFNRT pfnFunction, unsigned cArgs, ...) RT_NOEXCEPT;
RTDECL(int)      RTReqPoolCallVoidWait(RTREQPOOL hPool, PFNRT pfnFunction, unsigned cArgs, ...) RT_NOEXCEPT;
/** Submits without waiting; returns the submission's status. */
RTDECL(int)      RTReqPoolCallNoWait(RTREQPOOL hPool, PFNRT pfnFunction, unsigned cArgs, ...) RT_NOEXCEPT;
RTDECL(int)      RTReqPoolCallVoidNoWait(RTREQPOOL hPool, PFNRT pfnFunction, unsigned cArgs, ...) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* NELK_REQ_H */
