/*
 * Request packets and request queues: calls with every argument count,
 * void and no-wait calls, timeouts, stopping statuses and left-overs,
 * reference counting and recycling, argument checks, and several submitter
 * threads against one processor.
 */
#include <gtest/gtest.h>

#include <nelk/req.h>
#include <nelk/err.h>
#include <nelk/thread.h>
#include <nelk/time.h>

#include "common/misc/req-internal.h"

#include <atomic>
#include <utility>
#include <vector>

namespace {

// Atomic because the queued function stores it on the processor's thread while the test body reads
// it on its own.
std::atomic<uint64_t> g_uSum;
// Counts runs of sumFn, returnArg and sleepThenSucceed; recordOrder leaves it alone.
std::atomic<uint32_t> g_cCalls;
// Not locked: recordOrder, its one writer during a test, runs where the test thread itself calls
// RTReqQueueProcess.
std::vector<int>      g_aOrder;

/** Stores a weighted sum of its arguments so that order and count show. */
template<typename... Ts>
int sumFn(Ts... aArgs)
{
    uint64_t uSum = 0;
    // Weights grow by powers of three, so a swapped, missing or extra argument changes the result:
    // (1, 2, 3) gives 1 + 6 + 27 = 34, while (2, 1, 3) gives 2 + 3 + 27 = 32. With no arguments
    // the fold is empty and 0 is stored.
    uint64_t uWeight = 1;
    ((uSum += aArgs * uWeight, uWeight *= 3), ...);
    g_uSum = uSum;
    g_cCalls++;
    return VINF_SUCCESS;
}

template<size_t... I>
PFNRT sumFnFor(std::index_sequence<I...>)
{
    return (PFNRT)&sumFn<decltype((void)I, uint64_t())...>;
}

// Indexed by argument count, 0 to 12, so the entry picked must match the count passed with the
// call.
const PFNRT g_apfnSum[13] =
{
    sumFnFor(std::make_index_sequence<0>()),  sumFnFor(std::make_index_sequence<1>()),
    sumFnFor(std::make_index_sequence<2>()),  sumFnFor(std::make_index_sequence<3>()),
    sumFnFor(std::make_index_sequence<4>()),  sumFnFor(std::make_index_sequence<5>()),
    sumFnFor(std::make_index_sequence<6>()),  sumFnFor(std::make_index_sequence<7>()),
    sumFnFor(std::make_index_sequence<8>()),  sumFnFor(std::make_index_sequence<9>()),
    sumFnFor(std::make_index_sequence<10>()), sumFnFor(std::make_index_sequence<11>()),
    sumFnFor(std::make_index_sequence<12>()),
};

// Lets a test choose the status a request completes with. Callers widen it with
// (uint64_t)(int64_t), and the casts here undo that, so a negative status comes back unchanged.
int returnArg(uint64_t uRc)
{
    g_cCalls++;
    return (int)(int64_t)uRc;
}

// The tag is pushed before the status goes back, so a request whose status stops processing is
// still in the list.
int recordOrder(uint64_t iTag, uint64_t uRc)
{
    g_aOrder.push_back((int)iTag);
    return (int)(int64_t)uRc;
}

class ReqQueueTest : public ::testing::Test
{
protected:
    RTREQQUEUE m_hQueue = NIL_RTREQQUEUE;

    // The globals outlive a single test, so they are reset here. A failed ASSERT keeps the test
    // body from running with a nil handle.
    void SetUp() override
    {
        g_uSum = 0;
        g_cCalls = 0;
        g_aOrder.clear();
        ASSERT_EQ(RTReqQueueCreate(&m_hQueue), VINF_SUCCESS);
    }

    // Locals of the test body are gone by now, so a Processor there has already joined its thread
    // and nothing still uses the queue.
    void TearDown() override
    {
        EXPECT_EQ(RTReqQueueDestroy(m_hQueue), VINF_SUCCESS);
    }
};

/** Runs RTReqQueueProcess in slices until told to stop. */
struct Processor
{
    RTREQQUEUE              hQueue;
    // Initialised before the constructor body starts the thread, so the loop's first check already
    // sees false.
    std::atomic<bool>       fStop{false};
    RTTHREAD                hThread = NIL_RTTHREAD;

    // The result is ignored because a request's own status can end a slice early; the loop simply
    // calls again. On an idle queue, fStop is noticed once the current 50 ms slice ends.
    static DECLCALLBACK(int) thread(RTTHREAD, void *pvUser)
    {
        Processor *pThis = (Processor *)pvUser;
        while (!pThis->fStop)
            RTReqQueueProcess(pThis->hQueue, 50);
        return VINF_SUCCESS;
    }

    // The thread keeps the address of this object, so a Processor must stay in place for its whole
    // life. The waitable flag is what allows the join in the destructor.
    explicit Processor(RTREQQUEUE a_hQueue) : hQueue(a_hQueue)
    {
        EXPECT_EQ(RTThreadCreate(&hThread, thread, this, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE, "ReqProc"),
                  VINF_SUCCESS);
    }

    // The flag has to be set before the wait, or the loop would keep running and the join would
    // time out. Ten seconds is far more than one 50 ms slice.
    ~Processor()
    {
        fStop = true;
        EXPECT_EQ(RTThreadWait(hThread, 10000, NULL), VINF_SUCCESS);
    }
};

} // namespace


TEST_F(ReqQueueTest, CallReturnsTheFunctionsStatus)
{
    Processor Proc(m_hQueue);
    PRTREQ pReq = NULL;
    // Two results are kept apart here: the call reports that the request completed, and the
    // function's VERR_NOT_FOUND is read from the request afterwards.
    EXPECT_EQ(RTReqQueueCall(m_hQueue, &pReq, RT_INDEFINITE_WAIT, (PFNRT)returnArg, 1, (uint64_t)(int64_t)VERR_NOT_FOUND),
              VINF_SUCCESS);
    ASSERT_NE(pReq, nullptr);
    EXPECT_EQ(RTReqGetStatus(pReq), VERR_NOT_FOUND);
    EXPECT_LE(RTReqRelease(pReq), 1U);  /* the processor may not have dropped its reference yet */

    /* The void form ignores what the function returned. */
    pReq = NULL;
    EXPECT_EQ(RTReqQueueCallVoid(m_hQueue, &pReq, RT_INDEFINITE_WAIT, (PFNRT)returnArg, 1,
                                 (uint64_t)(int64_t)VERR_NOT_FOUND), VINF_SUCCESS);
    ASSERT_NE(pReq, nullptr);
    EXPECT_EQ(RTReqGetStatus(pReq), VINF_SUCCESS);
    EXPECT_LE(RTReqRelease(pReq), 1U);
    // The void call ran the function too; just its result was dropped.
    EXPECT_EQ(g_cCalls.load(), 2U);
}


TEST_F(ReqQueueTest, EveryArgumentCountUpToTwelve)
{
    Processor Proc(m_hQueue);
    for (unsigned cArgs = 0; cArgs <= 12; cArgs++)
    {
        PRTREQ pReq = NULL;
        // All twelve values are passed on each round and cArgs says how many count; surplus
        // variadic arguments are ignored.
        ASSERT_EQ(RTReqQueueCall(m_hQueue, &pReq, RT_INDEFINITE_WAIT, g_apfnSum[cArgs], cArgs,
                                 UINT64_C(1), UINT64_C(2), UINT64_C(3), UINT64_C(4), UINT64_C(5), UINT64_C(6),
                                 UINT64_C(7), UINT64_C(8), UINT64_C(9), UINT64_C(10), UINT64_C(11), UINT64_C(12)),
                  VINF_SUCCESS) << cArgs;
        uint64_t uExpect = 0, uWeight = 1;
        // Repeats sumFn's arithmetic: argument i has the value i + 1 and the weight 3 to the power
        // i, so cArgs = 2 expects 1 + 6 = 7.
        for (unsigned i = 0; i < cArgs; i++, uWeight *= 3)
            uExpect += (i + 1) * uWeight;
        EXPECT_EQ(g_uSum.load(), uExpect) << cArgs;
        EXPECT_EQ(RTReqGetStatus(pReq), VINF_SUCCESS);
        RTReqRelease(pReq);
    }
}


TEST_F(ReqQueueTest, ThirteenArgumentsCompleteWithInternalError)
{
    PRTREQ pReq = NULL;
    // Thirteen arguments are still accepted into the queue. VERR_TIMEOUT merely says that the zero
    // wait ended first, as no processor is running.
    EXPECT_EQ(RTReqQueueCall(m_hQueue, &pReq, 0, g_apfnSum[12], 13, UINT64_C(1), UINT64_C(2), UINT64_C(3),
                             UINT64_C(4), UINT64_C(5), UINT64_C(6), UINT64_C(7), UINT64_C(8), UINT64_C(9),
                             UINT64_C(10), UINT64_C(11), UINT64_C(12), UINT64_C(13)), VERR_TIMEOUT);
    ASSERT_NE(pReq, nullptr);
    EXPECT_EQ(RTReqGetStatus(pReq), VERR_RT_REQUEST_STATUS_STILL_PENDING);
    // The failure shows up at processing time. It is an error status, so it also ends this call
    // and becomes its result.
    EXPECT_EQ(RTReqQueueProcess(m_hQueue, 0), VERR_INTERNAL_ERROR);
    // Waiting reports completion, not outcome, so it succeeds although the request itself failed.
    EXPECT_EQ(RTReqWait(pReq, 0), VINF_SUCCESS);
    EXPECT_EQ(RTReqGetStatus(pReq), VERR_INTERNAL_ERROR);
    EXPECT_EQ(g_cCalls.load(), 0U);
    RTReqRelease(pReq);
}


TEST_F(ReqQueueTest, SixtyFiveArgumentsAreRefused)
{
    // A non-null start value proves that the failing call overwrites the pointer with NULL.
    PRTREQ pReq = (PRTREQ)(uintptr_t)0x1234;
    // No values follow the count, so the refusal has to come before an argument is fetched. Unlike
    // the thirteen-argument case, nothing is queued.
    EXPECT_EQ(RTReqQueueCall(m_hQueue, &pReq, 0, (PFNRT)returnArg, 65), VERR_TOO_MUCH_DATA);
    EXPECT_EQ(pReq, nullptr);
    EXPECT_FALSE(RTReqQueueIsBusy(m_hQueue));
    EXPECT_EQ(RTReqQueueProcess(m_hQueue, 0), VERR_TIMEOUT);
    EXPECT_EQ(g_cCalls.load(), 0U);
}


TEST_F(ReqQueueTest, ProcessEmptyQueueTimesOut)
{
    uint64_t const u64Start = RTTimeMilliTS();
    EXPECT_EQ(RTReqQueueProcess(m_hQueue, 0), VERR_TIMEOUT);
    EXPECT_LT(RTTimeMilliTS() - u64Start, 1000U);

    uint64_t const u64Start2 = RTTimeMilliTS();
    EXPECT_EQ(RTReqQueueProcess(m_hQueue, 100), VERR_TIMEOUT);
    // The lower bound sits 10 ms under the timeout to allow for coarse timers.
    EXPECT_GE(RTTimeMilliTS() - u64Start2, 90U);
}


// A status other than VINF_SUCCESS ends the call, even an informational one. The first call runs
// requests 0 and 1, the second 2 and 3, and the third runs 4, finds the queue empty and times out.
TEST_F(ReqQueueTest, StoppingStatusLeavesTheRestForTheNextCall)
{
    static const int s_aRcs[] = { VINF_SUCCESS, VINF_NOT_SUPPORTED, VINF_SUCCESS, VERR_NOT_FOUND, VINF_SUCCESS };
    PRTREQ apReqs[RT_ELEMENTS(s_aRcs)];
    // Without a processor the zero wait expires, so all five requests are queued, in submission
    // order, before the first one runs.
    for (unsigned i = 0; i < RT_ELEMENTS(s_aRcs); i++)
        ASSERT_EQ(RTReqQueueCall(m_hQueue, &apReqs[i], 0, (PFNRT)recordOrder, 2, (uint64_t)i,
                                 (uint64_t)(int64_t)s_aRcs[i]), VERR_TIMEOUT);
    EXPECT_TRUE(RTReqQueueIsBusy(m_hQueue));

    EXPECT_EQ(RTReqQueueProcess(m_hQueue, 0), VINF_NOT_SUPPORTED);
    EXPECT_EQ(g_aOrder, (std::vector<int>{0, 1}));
    EXPECT_EQ(RTReqQueueProcess(m_hQueue, 0), VERR_NOT_FOUND);
    EXPECT_EQ(g_aOrder, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(RTReqQueueProcess(m_hQueue, 0), VERR_TIMEOUT);
    EXPECT_EQ(g_aOrder, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(RTReqQueueIsBusy(m_hQueue));

    for (unsigned i = 0; i < RT_ELEMENTS(s_aRcs); i++)
    {
        EXPECT_EQ(RTReqWait(apReqs[i], 0), VINF_SUCCESS);
        EXPECT_EQ(RTReqGetStatus(apReqs[i]), s_aRcs[i]);
        // Processing happened on this thread and is finished, so the caller holds the last
        // reference and the count drops to 0.
        EXPECT_EQ(RTReqRelease(apReqs[i]), 0U);
    }
}


TEST_F(ReqQueueTest, VoidRequestsNeverStopProcessing)
{
    // NULL is accepted for the request pointer because a no-wait call has no request to hand back;
    // it returns success as soon as the request is queued.
    for (unsigned i = 0; i < 3; i++)
        ASSERT_EQ(RTReqQueueCallEx(m_hQueue, NULL, 0, RTREQFLAGS_VOID | RTREQFLAGS_NO_WAIT, (PFNRT)returnArg, 1,
                                   (uint64_t)(int64_t)VERR_NOT_FOUND), VINF_SUCCESS);
    // If the void flag did not hide VERR_NOT_FOUND, this call would return it after one request.
    // Instead all three run and the empty queue ends the call.
    EXPECT_EQ(RTReqQueueProcess(m_hQueue, 0), VERR_TIMEOUT);
    EXPECT_EQ(g_cCalls.load(), 3U);
}


TEST_F(ReqQueueTest, TimedOutRequestStaysQueued)
{
    PRTREQ pReq = NULL;
    uint64_t const u64Start = RTTimeMilliTS();
    // On a timeout the caller still gets the request and owns a reference, so it can wait again
    // and must release it.
    EXPECT_EQ(RTReqQueueCall(m_hQueue, &pReq, 50, (PFNRT)returnArg, 1, (uint64_t)VINF_SUCCESS), VERR_TIMEOUT);
    EXPECT_GE(RTTimeMilliTS() - u64Start, 40U);
    ASSERT_NE(pReq, nullptr);
    EXPECT_EQ(RTReqWait(pReq, 0), VERR_TIMEOUT);
    // VERR_TIMEOUT is the normal result here: the request ran with VINF_SUCCESS, then the queue
    // was empty.
    EXPECT_EQ(RTReqQueueProcess(m_hQueue, 0), VERR_TIMEOUT);
    EXPECT_EQ(RTReqWait(pReq, RT_INDEFINITE_WAIT), VINF_SUCCESS);
    EXPECT_EQ(RTReqGetStatus(pReq), VINF_SUCCESS);
    EXPECT_EQ(RTReqRelease(pReq), 0U);
}


TEST_F(ReqQueueTest, SubmittingTwiceIsAStateError)
{
    PRTREQ pReq = NULL;
    EXPECT_EQ(RTReqQueueCall(m_hQueue, &pReq, 0, (PFNRT)returnArg, 1, (uint64_t)VINF_SUCCESS), VERR_TIMEOUT);
    ASSERT_NE(pReq, nullptr);
    // Refused while still queued, and again below once completed. The single call counted at the
    // end shows that neither attempt queued it again.
    EXPECT_EQ(RTReqSubmit(pReq, 0), VERR_RT_REQUEST_STATE);
    EXPECT_EQ(RTReqQueueProcess(m_hQueue, 0), VERR_TIMEOUT);
    EXPECT_EQ(RTReqSubmit(pReq, 0), VERR_RT_REQUEST_STATE);
    EXPECT_EQ(g_cCalls.load(), 1U);
    EXPECT_EQ(RTReqRelease(pReq), 0U);
}


TEST_F(ReqQueueTest, AllocatedRequestChecks)
{
    PRTREQ pReq = NULL;
    EXPECT_EQ(RTReqQueueAlloc(m_hQueue, RTREQTYPE_INVALID, &pReq), VERR_RT_REQUEST_INVALID_TYPE);
    EXPECT_EQ(RTReqQueueAlloc(m_hQueue, RTREQTYPE_MAX, &pReq), VERR_RT_REQUEST_INVALID_TYPE);
    ASSERT_EQ(RTReqQueueAlloc(m_hQueue, RTREQTYPE_INTERNAL, &pReq), VINF_SUCCESS);
    EXPECT_EQ(RTReqGetStatus(pReq), VERR_RT_REQUEST_STATUS_STILL_PENDING);
    EXPECT_EQ(RTReqWait(pReq, 0), VERR_RT_REQUEST_STATE);   /* not submitted */
    EXPECT_EQ(RTReqRetain(pReq), 2U);
    EXPECT_EQ(RTReqRelease(pReq), 1U);

    /* A corrupted type and a stray link are caught on submission. */
    pReq->enmType = RTREQTYPE_MAX;
    // The refused submissions leave the request allocated, so one record can serve both checks
    // once its fields are put back.
    EXPECT_EQ(RTReqSubmit(pReq, 0), VERR_RT_REQUEST_INVALID_TYPE);
    pReq->enmType = RTREQTYPE_INTERNAL;
    pReq->pNext = pReq;
    EXPECT_EQ(RTReqSubmit(pReq, 0), VERR_RT_REQUEST_INVALID_PACKAGE);
    // The link must be cleared before the release, since the free lists chain records through the
    // same pNext field.
    pReq->pNext = NULL;
    EXPECT_EQ(RTReqRelease(pReq), 0U);

    /* Released requests are reused fresh. */
    PRTREQ pReq2 = NULL;
    ASSERT_EQ(RTReqQueueAlloc(m_hQueue, RTREQTYPE_INTERNAL, &pReq2), VINF_SUCCESS);
    // The same address shows that the record came from the free store, so its status and state
    // must have been set up anew.
    EXPECT_EQ(pReq2, pReq);
    EXPECT_EQ(RTReqGetStatus(pReq2), VERR_RT_REQUEST_STATUS_STILL_PENDING);
    EXPECT_EQ(pReq2->enmState, (uint32_t)RTREQSTATE_ALLOCATED);
    EXPECT_EQ(RTReqRelease(pReq2), 0U);
}


TEST_F(ReqQueueTest, FreeStoreKeepsAtMost128)
{
    std::vector<PRTREQ> apReqs(129);
    for (PRTREQ &pReq : apReqs)
        ASSERT_EQ(RTReqQueueAlloc(m_hQueue, RTREQTYPE_INTERNAL, &pReq), VINF_SUCCESS);
    // Looks inside the queue, because the number of records kept for reuse is not visible through
    // the public calls.
    PRTREQQUEUEINT pQueue = (PRTREQQUEUEINT)m_hQueue;
    EXPECT_EQ(pQueue->cReqFree, 0U);
    for (unsigned i = 0; i < 128; i++)
        EXPECT_EQ(RTReqRelease(apReqs[i]), 0U);
    EXPECT_EQ(pQueue->cReqFree, 128U);
    EXPECT_EQ(RTReqRelease(apReqs[128]), 0U);   /* destroyed, not kept */
    EXPECT_EQ(pQueue->cReqFree, 128U);
    unsigned cListed = 0;
    // Walks all the chains and compares the total with cReqFree, so a record lost or listed twice
    // would show.
    for (unsigned i = 0; i < RTREQQUEUE_FREE_LISTS; i++)
        for (PRTREQ pReq = pQueue->apReqFree[i]; pReq; pReq = pReq->pNext)
        {
            EXPECT_EQ(pReq->enmState, (uint32_t)RTREQSTATE_FREE);
            EXPECT_EQ(pReq->iStatusX, VERR_RT_REQUEST_STATUS_FREED);
            cListed++;
        }
    EXPECT_EQ(cListed, 128U);

    /* Allocating takes them out again, splitting and re-joining the chains. */
    for (unsigned i = 0; i < 128; i++)
        ASSERT_EQ(RTReqQueueAlloc(m_hQueue, RTREQTYPE_INTERNAL, &apReqs[i]), VINF_SUCCESS);
    EXPECT_EQ(pQueue->cReqFree, 0U);
    for (unsigned i = 0; i < 128; i++)
        RTReqRelease(apReqs[i]);
}


TEST_F(ReqQueueTest, InvalidArguments)
{
    // The bad handles cover nil, an address too low to be a real object, and readable memory whose
    // magic marks it as dead.
    RTREQQUEUEINT Fake = {};
    Fake.u32Magic = RTREQQUEUE_MAGIC_DEAD;
    RTREQQUEUE const ahBad[] = { NIL_RTREQQUEUE, (RTREQQUEUE)(uintptr_t)0x10, &Fake };
    PRTREQ pReq = NULL;
    for (RTREQQUEUE hBad : ahBad)
    {
        EXPECT_EQ(RTReqQueueAlloc(hBad, RTREQTYPE_INTERNAL, &pReq), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTReqQueueProcess(hBad, 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTReqQueueCall(hBad, &pReq, 0, (PFNRT)returnArg, 0), VERR_INVALID_HANDLE);
        EXPECT_FALSE(RTReqQueueIsBusy(hBad));
    }
    EXPECT_EQ(RTReqQueueDestroy(NIL_RTREQQUEUE), VINF_SUCCESS);
    EXPECT_EQ(RTReqQueueDestroy((RTREQQUEUE)(uintptr_t)0x10), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTReqQueueDestroy(&Fake), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTReqQueueCreate(NULL), VERR_INVALID_POINTER);

    EXPECT_EQ(RTReqQueueCall(m_hQueue, &pReq, 0, NULL, 0), VERR_INVALID_POINTER);
    EXPECT_EQ(RTReqQueueCallEx(m_hQueue, &pReq, 0, 4, (PFNRT)returnArg, 0), VERR_INVALID_PARAMETER);
    // RTReqQueueCall insists on a place for the request, in contrast to the no-wait calls
    // elsewhere that pass NULL.
    EXPECT_EQ(RTReqQueueCall(m_hQueue, NULL, 0, (PFNRT)returnArg, 0), VERR_INVALID_POINTER);
    EXPECT_EQ(RTReqQueueAlloc(m_hQueue, RTREQTYPE_INTERNAL, NULL), VERR_INVALID_POINTER);

    RTREQ FakeReq = {};
    FakeReq.u32Magic = RTREQ_MAGIC_DEAD;
    PRTREQ const apBadReqs[] = { (PRTREQ)(uintptr_t)0x10, &FakeReq };
    for (PRTREQ pBad : apBadReqs)
    {
        // These return a reference count, so an invalid request is signalled by UINT32_MAX rather
        // than by a status.
        EXPECT_EQ(RTReqRetain(pBad), UINT32_MAX);
        EXPECT_EQ(RTReqRelease(pBad), UINT32_MAX);
        EXPECT_EQ(RTReqSubmit(pBad, 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTReqWait(pBad, 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTReqGetStatus(pBad), VERR_INVALID_POINTER);
    }
    // Releasing NULL does nothing and returns 0; Submitter::thread relies on this after its
    // no-wait calls.
    EXPECT_EQ(RTReqRelease(NULL), 0U);
    // Confirms that none of the refused calls left a request behind.
    EXPECT_EQ(RTReqQueueProcess(m_hQueue, 0), VERR_TIMEOUT);
}


namespace {

// The test fills in hQueue and cCalls before starting the thread. cOk has one writer and is read
// after the join, so it need not be atomic.
struct Submitter
{
    RTREQQUEUE  hQueue;
    unsigned    cCalls;
    unsigned    cOk = 0;

    // Odd rounds wait for completion and even rounds do not, so both kinds mix in one queue.
    static DECLCALLBACK(int) thread(RTTHREAD, void *pvUser)
    {
        Submitter *pThis = (Submitter *)pvUser;
        for (unsigned i = 0; i < pThis->cCalls; i++)
        {
            PRTREQ pReq = NULL;
            int rc = (i & 1)
                   ? RTReqQueueCall(pThis->hQueue, &pReq, RT_INDEFINITE_WAIT, (PFNRT)returnArg, 1, (uint64_t)VINF_SUCCESS)
                   : RTReqQueueCallEx(pThis->hQueue, NULL, 0, RTREQFLAGS_NO_WAIT, (PFNRT)returnArg, 1,
                                      (uint64_t)VINF_SUCCESS);
            // After a no-wait call pReq is still NULL, so the status is read for odd rounds alone.
            if (rc == VINF_SUCCESS && (!(i & 1) || RTReqGetStatus(pReq) == VINF_SUCCESS))
                pThis->cOk++;
            RTReqRelease(pReq);
        }
        return VINF_SUCCESS;
    }
};

} // namespace


TEST_F(ReqQueueTest, ManySubmittersOneProcessor)
{
    {
        Processor Proc(m_hQueue);
        Submitter aSubmitters[4];
        RTTHREAD ahThreads[4];
        for (unsigned i = 0; i < 4; i++)
        {
            aSubmitters[i].hQueue = m_hQueue;
            aSubmitters[i].cCalls = 500;
            ASSERT_EQ(RTThreadCreateF(&ahThreads[i], Submitter::thread, &aSubmitters[i], 0, RTTHREADTYPE_DEFAULT,
                                     RTTHREADFLAGS_WAITABLE, "ReqSub%u", i), VINF_SUCCESS);
        }
        for (unsigned i = 0; i < 4; i++)
        {
            EXPECT_EQ(RTThreadWait(ahThreads[i], 30000, NULL), VINF_SUCCESS);
            EXPECT_EQ(aSubmitters[i].cOk, 500U);
        }
        /* Let the processor drain the last no-wait requests. */
        for (unsigned i = 0; i < 200 && g_cCalls.load() < 2000; i++)
            RTThreadSleep(10);
    }
    // Checked after the inner scope has joined the processor, so no request can still be running.
    EXPECT_EQ(g_cCalls.load(), 2000U);
    EXPECT_FALSE(RTReqQueueIsBusy(m_hQueue));
}


namespace {

// The delay makes the caller start waiting well before the request completes.
int sleepThenSucceed(uint64_t cMillies)
{
    RTThreadSleep((RTMSINTERVAL)cMillies);
    g_cCalls++;
    return VINF_SUCCESS;
}

} // namespace

/* An indefinite wait on a request that completed before the wait began takes
   no signal; the record must not go back to the free store marked clear, or
   the next timed call on it returns at once while its request is pending. */
TEST_F(ReqQueueTest, RecycledRequestWaitsForItsOwnCompletion)
{
    for (unsigned iRound = 0; iRound < 8; iRound++)
    {
        PRTREQ pReq = NULL;
        EXPECT_EQ(RTReqQueueCall(m_hQueue, &pReq, 0, (PFNRT)returnArg, 1, (uint64_t)VINF_SUCCESS), VERR_TIMEOUT);
        ASSERT_NE(pReq, nullptr);
        // Runs the request on this thread, so it is complete before the indefinite wait below
        // starts.
        EXPECT_EQ(RTReqQueueProcess(m_hQueue, 0), VERR_TIMEOUT);
        EXPECT_EQ(RTReqWait(pReq, RT_INDEFINITE_WAIT), VINF_SUCCESS);
        // The count reaches 0, which puts the record back in the free store for the next call to
        // pick up.
        EXPECT_EQ(RTReqRelease(pReq), 0U);

        // Started after the manual processing so that it cannot take the first request, and joined
        // at the end of the round.
        Processor Proc(m_hQueue);
        pReq = NULL;
        // A wait that returned too soon would leave the status pending, because the function
        // sleeps for 20 ms first.
        EXPECT_EQ(RTReqQueueCall(m_hQueue, &pReq, 5000, (PFNRT)sleepThenSucceed, 1, (uint64_t)20), VINF_SUCCESS);
        ASSERT_NE(pReq, nullptr);
        EXPECT_EQ(RTReqGetStatus(pReq), VINF_SUCCESS) << "round " << iRound;
        EXPECT_LE(RTReqRelease(pReq), 1U);
    }

    /* The same with the processor racing the indefinite waits. */
    Processor Proc(m_hQueue);
    unsigned cPending = 0;
    for (unsigned i = 0; i < 1000; i++)
    {
        PRTREQ pReq = NULL;
        // Alternates the two kinds of wait so that a record used by an indefinite call can be
        // reused by a timed one.
        bool const fIndefinite = (i & 1) == 0;
        int rc = RTReqQueueCall(m_hQueue, &pReq, fIndefinite ? RT_INDEFINITE_WAIT : 5000,
                                (PFNRT)returnArg, 1, (uint64_t)VINF_SUCCESS);
        EXPECT_EQ(rc, VINF_SUCCESS);
        ASSERT_NE(pReq, nullptr);
        if (RTReqGetStatus(pReq) == VERR_RT_REQUEST_STATUS_STILL_PENDING)
        {
            cPending++;
            // Lets a request that was returned too early finish before it is released, so the
            // failure is counted once and the loop goes on.
            RTReqWait(pReq, RT_INDEFINITE_WAIT);
        }
        RTReqRelease(pReq);
    }
    EXPECT_EQ(cPending, 0U);
}
