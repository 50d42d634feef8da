/*
 * Request thread pools: creation arguments, configuration variables and
 * statistics, calls in every form, worker names, retirement of idle
 * workers, push-back above the threshold, cancellation on destruction and
 * destruction just as a worker is about to sleep.
 */
#include <gtest/gtest.h>

#include <nelk/req.h>
#include <nelk/err.h>
#include <nelk/semaphore.h>
#include <nelk/string.h>
#include <nelk/thread.h>
#include <nelk/time.h>

#include "common/misc/req-internal.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Counts callback runs. Workers increment it while the test thread polls it, hence the atomic.
// poolReportAndSpin does not count itself here.
std::atomic<uint32_t> g_cPoolCalls;
// Guards g_strName, which a worker writes and the test thread reads.
std::mutex            g_NameLock;
std::string           g_strName;

// The status travels as a 64-bit argument: callers sign-extend it, and the two casts narrow it
// back. For example, -1 arrives as 0xffffffffffffffff and is returned as -1.
int poolReturnArg(uint64_t uRc)
{
    g_cPoolCalls++;
    return (int)(int64_t)uRc;
}

// Stores the name under the lock before counting the call, so a test that sees the count can also
// find the name.
int poolRecordName(void)
{
    std::lock_guard<std::mutex> Lock(g_NameLock);
    g_strName = RTThreadSelfName();
    g_cPoolCalls++;
    return VINF_SUCCESS;
}

/** Blocks until the event is signalled. */
int poolBlockOn(uint64_t uEvt)
{
    // The event handle arrives as an integer. The 30 second limit lets the worker go even if a
    // failed test does not signal. The count is raised after the wait, so g_cPoolCalls shows
    // released calls, not started ones.
    RTSemEventMultiWait((RTSEMEVENTMULTI)(uintptr_t)uEvt, 30000);
    g_cPoolCalls++;
    return VINF_SUCCESS;
}

/** Waits up to cMs for the predicate. */
template<typename F>
bool waitFor(F fn, unsigned cMs = 10000)
{
    // The predicate is tried before the clock is looked at, so it runs at least once even with a
    // limit of 0, and once more after each sleep. A test thread that was scheduled late therefore
    // still sees a condition that has come true.
    uint64_t const u64Start = RTTimeMilliTS();
    while (!fn())
    {
        if (RTTimeMilliTS() - u64Start > cMs)
            return false;
        RTThreadSleep(5);
    }
    return true;
}

// The counter is global to the process, so each test starts it from 0. A test must have its
// workers finished before it ends, or a late call would be counted in the next one; the final pool
// release sees to that.
class ReqPoolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_cPoolCalls = 0;
    }
};

} // namespace


// Each row creates a pool and reads back the values it settled on, then a few creations with bad
// pointers, bad names and extreme idle times follow.
TEST_F(ReqPoolTest, CreationArguments)
{
    static const struct
    {
        // Inputs. UINT32_MAX asks for the upper limit: 16384 threads, a threshold equal to the
        // thread maximum, or a push-back of 60000 ms. A threshold of 0 gives the minimum thread
        // count.
        uint32_t cMaxThreads, cThreshold, cMsMaxPushBack;
        int rc;
        // Expected settings; rows that fail leave them 0 and they are not compared. The minimum
        // thread count is 0 for one thread, 1 for two and 2 for the larger pools. The minimum
        // push-back fits half the maximum with a cap of 100: 150 gives 75, 1000 gives 100.
        uint64_t uMax, uMin, uThreshold, uMaxPushBack, uMinPushBack;
    } s_aTests[] =
    {
        { 1,          0,          0,          VINF_SUCCESS,      1,     0, 0,     0,     0 },
        { 2,          UINT32_MAX, 150,        VINF_SUCCESS,      2,     1, 2,     150,   75 },
        { UINT32_MAX, 0,          UINT32_MAX, VINF_SUCCESS,      16384, 2, 2,     60000, 100 },
        { 8,          5,          1000,       VINF_SUCCESS,      8,     2, 5,     1000,  100 },
        { 16385,      0,          0,          VERR_OUT_OF_RANGE, 0,     0, 0,     0,     0 },
        { 0,          0,          0,          VERR_OUT_OF_RANGE, 0,     0, 0,     0,     0 },
        { 4,          5,          0,          VERR_OUT_OF_RANGE, 0,     0, 0,     0,     0 },
        { 4,          0,          60001,      VERR_OUT_OF_RANGE, 0,     0, 0,     0,     0 },
    };
    for (auto const &t : s_aTests)
    {
        RTREQPOOL hPool = NIL_RTREQPOOL;
        // A wrong status ends the test here, because the checks below need a pool that was really
        // created.
        ASSERT_EQ(RTReqPoolCreate(t.cMaxThreads, 5000, t.cThreshold, t.cMsMaxPushBack, "Test", &hPool), t.rc)
            << t.cMaxThreads;
        if (RT_FAILURE(t.rc))
            continue;
        EXPECT_EQ(RTReqPoolGetCfgVar(hPool, RTREQPOOLCFGVAR_MAX_THREADS), t.uMax);
        EXPECT_EQ(RTReqPoolGetCfgVar(hPool, RTREQPOOLCFGVAR_MIN_THREADS), t.uMin);
        EXPECT_EQ(RTReqPoolGetCfgVar(hPool, RTREQPOOLCFGVAR_PUSH_BACK_THRESHOLD), t.uThreshold);
        EXPECT_EQ(RTReqPoolGetCfgVar(hPool, RTREQPOOLCFGVAR_PUSH_BACK_MAX_MS), t.uMaxPushBack);
        EXPECT_EQ(RTReqPoolGetCfgVar(hPool, RTREQPOOLCFGVAR_PUSH_BACK_MIN_MS), t.uMinPushBack);
        EXPECT_EQ(RTReqPoolGetCfgVar(hPool, RTREQPOOLCFGVAR_THREAD_TYPE), (uint64_t)RTTHREADTYPE_DEFAULT);
        EXPECT_EQ(RTReqPoolGetCfgVar(hPool, RTREQPOOLCFGVAR_MS_MIN_IDLE), 5000U);
        // The idle sleep follows the minimum idle time of 5000 ms, which is already above the one
        // second floor.
        EXPECT_EQ(RTReqPoolGetCfgVar(hPool, RTREQPOOLCFGVAR_MS_IDLE_SLEEP), 5000U);
        // Twice the thread maximum, so the largest pool gets 16384 * 2 = 32768, the highest value
        // the configuration test accepts for this variable.
        EXPECT_EQ(RTReqPoolGetCfgVar(hPool, RTREQPOOLCFGVAR_MAX_FREE_REQUESTS), t.uMax * 2);
        // Creation starts no worker; the first one comes with a request.
        EXPECT_EQ(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_THREADS), 0U);
        // Release returns the references left, so 0 says that the pool was destroyed.
        EXPECT_EQ(RTReqPoolRelease(hPool), 0U);
    }

    RTREQPOOL hPool = NIL_RTREQPOOL;
    // An empty name and a missing name are told apart by their status codes.
    EXPECT_EQ(RTReqPoolCreate(4, 0, 0, 0, "", &hPool), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTReqPoolCreate(4, 0, 0, 0, NULL, &hPool), VERR_INVALID_POINTER);
    EXPECT_EQ(RTReqPoolCreate(4, 0, 0, 0, "Test", NULL), VERR_INVALID_POINTER);

    /* The idle sleep is at least a second, or "never" with the minimum idle time. */
    ASSERT_EQ(RTReqPoolCreate(4, 10, 0, 0, "Test", &hPool), VINF_SUCCESS);
    EXPECT_EQ(RTReqPoolGetCfgVar(hPool, RTREQPOOLCFGVAR_MS_IDLE_SLEEP), 1000U);
    RTReqPoolRelease(hPool);
    ASSERT_EQ(RTReqPoolCreate(4, UINT32_MAX, 0, 0, "Test", &hPool), VINF_SUCCESS);
    EXPECT_EQ(RTReqPoolGetCfgVar(hPool, RTREQPOOLCFGVAR_MS_IDLE_SLEEP), (uint64_t)UINT32_MAX);
    RTReqPoolRelease(hPool);
}


// The rows run in order on one pool, and each starts from what the rows before it left behind.
// Moving, adding or removing a row changes the values expected further down.
TEST_F(ReqPoolTest, ConfigurationVariables)
{
    RTREQPOOL hPool = NIL_RTREQPOOL;
    // The starting point for the rows: at most 10 threads, a threshold of 4, and idle time and
    // idle sleep derived from 2000 ms.
    ASSERT_EQ(RTReqPoolCreate(10, 2000, 4, 1000, "Cfg", &hPool), VINF_SUCCESS);

    static const struct
    {
        // The variable to set; the one read back afterwards is often another, to show how settings
        // drag each other along. A push-back maximum of 50 pulls the minimum down from 100 to 50,
        // and setting the minimum to 100 again lifts the maximum to 100.
        RTREQPOOLCFGVAR enmVar;
        uint64_t        uValue;
        int             rc;
        // The thread rows form a chain. A minimum of 12 raises the maximum from 10 to 12 and takes
        // the threshold with it; lowering the minimum to 2 leaves the threshold at 12. A maximum
        // of 6 then brings the threshold to 4, not to 6, and a maximum of 1 pulls the minimum down
        // to 1.
        RTREQPOOLCFGVAR enmCheck;
        // In a row that must fail this is the value from before the call, so a refused setting has
        // to leave the pool as it was. In the row asking for UINT64_MAX free requests it is twice
        // the current thread maximum, 2 * 8 = 16.
        uint64_t        uExpect;
    } s_aTests[] =
    {
        { RTREQPOOLCFGVAR_PUSH_BACK_MIN_MS,    100,        VINF_SUCCESS,      RTREQPOOLCFGVAR_PUSH_BACK_MIN_MS, 100 },
        { RTREQPOOLCFGVAR_PUSH_BACK_MAX_MS,    50,         VINF_SUCCESS,      RTREQPOOLCFGVAR_PUSH_BACK_MIN_MS, 50 },
        { RTREQPOOLCFGVAR_PUSH_BACK_MIN_MS,    100,        VINF_SUCCESS,      RTREQPOOLCFGVAR_PUSH_BACK_MAX_MS, 100 },
        { RTREQPOOLCFGVAR_PUSH_BACK_MAX_MS,    500,        VINF_SUCCESS,      RTREQPOOLCFGVAR_PUSH_BACK_MIN_MS, 100 },
        { RTREQPOOLCFGVAR_PUSH_BACK_MAX_MS,    UINT32_MAX, VINF_SUCCESS,      RTREQPOOLCFGVAR_PUSH_BACK_MAX_MS, 60000 },
        { RTREQPOOLCFGVAR_PUSH_BACK_MAX_MS,    60001,      VERR_OUT_OF_RANGE, RTREQPOOLCFGVAR_PUSH_BACK_MAX_MS, 60000 },
        { RTREQPOOLCFGVAR_PUSH_BACK_THRESHOLD, 0,          VINF_SUCCESS,      RTREQPOOLCFGVAR_PUSH_BACK_THRESHOLD, 2 },
        { RTREQPOOLCFGVAR_PUSH_BACK_THRESHOLD, UINT64_MAX, VINF_SUCCESS,      RTREQPOOLCFGVAR_PUSH_BACK_THRESHOLD, 10 },
        { RTREQPOOLCFGVAR_PUSH_BACK_THRESHOLD, 11,         VERR_OUT_OF_RANGE, RTREQPOOLCFGVAR_PUSH_BACK_THRESHOLD, 10 },
        { RTREQPOOLCFGVAR_PUSH_BACK_THRESHOLD, 1,          VERR_OUT_OF_RANGE, RTREQPOOLCFGVAR_PUSH_BACK_THRESHOLD, 10 },
        { RTREQPOOLCFGVAR_MIN_THREADS,         12,         VINF_SUCCESS,      RTREQPOOLCFGVAR_MAX_THREADS, 12 },
        { RTREQPOOLCFGVAR_MIN_THREADS,         2,          VINF_SUCCESS,      RTREQPOOLCFGVAR_PUSH_BACK_THRESHOLD, 12 },
        { RTREQPOOLCFGVAR_MAX_THREADS,         6,          VINF_SUCCESS,      RTREQPOOLCFGVAR_PUSH_BACK_THRESHOLD, 4 },
        { RTREQPOOLCFGVAR_MAX_THREADS,         1,          VINF_SUCCESS,      RTREQPOOLCFGVAR_MIN_THREADS, 1 },
        { RTREQPOOLCFGVAR_MAX_THREADS,         0,          VERR_OUT_OF_RANGE, RTREQPOOLCFGVAR_MAX_THREADS, 1 },
        { RTREQPOOLCFGVAR_MAX_THREADS,         16385,      VERR_OUT_OF_RANGE, RTREQPOOLCFGVAR_MAX_THREADS, 1 },
        { RTREQPOOLCFGVAR_MAX_THREADS,         8,          VINF_SUCCESS,      RTREQPOOLCFGVAR_MAX_THREADS, 8 },
        { RTREQPOOLCFGVAR_THREAD_TYPE,         0,          VERR_OUT_OF_RANGE, RTREQPOOLCFGVAR_THREAD_TYPE, 4 },
        { RTREQPOOLCFGVAR_THREAD_TYPE,         12,         VERR_OUT_OF_RANGE, RTREQPOOLCFGVAR_THREAD_TYPE, 4 },
        { RTREQPOOLCFGVAR_THREAD_TYPE,         10,         VINF_SUCCESS,      RTREQPOOLCFGVAR_THREAD_TYPE, 10 },
        { RTREQPOOLCFGVAR_MS_MIN_IDLE,         500,        VINF_SUCCESS,      RTREQPOOLCFGVAR_MS_IDLE_SLEEP, 1000 },
        { RTREQPOOLCFGVAR_MS_MIN_IDLE,         3000,       VINF_SUCCESS,      RTREQPOOLCFGVAR_MS_IDLE_SLEEP, 1000 },
        { RTREQPOOLCFGVAR_MS_MIN_IDLE,         UINT32_MAX, VINF_SUCCESS,      RTREQPOOLCFGVAR_MS_IDLE_SLEEP, UINT32_MAX },
        { RTREQPOOLCFGVAR_MS_MIN_IDLE,         UINT64_MAX, VERR_OUT_OF_RANGE, RTREQPOOLCFGVAR_MS_MIN_IDLE, UINT32_MAX },
        { RTREQPOOLCFGVAR_MS_IDLE_SLEEP,       20,         VINF_SUCCESS,      RTREQPOOLCFGVAR_MS_MIN_IDLE, UINT32_MAX },
        { RTREQPOOLCFGVAR_MS_MIN_IDLE,         100,        VINF_SUCCESS,      RTREQPOOLCFGVAR_MS_IDLE_SLEEP, 20 },
        { RTREQPOOLCFGVAR_MS_IDLE_SLEEP,       UINT32_MAX, VINF_SUCCESS,      RTREQPOOLCFGVAR_MS_MIN_IDLE, UINT32_MAX },
        { RTREQPOOLCFGVAR_MAX_FREE_REQUESTS,   UINT64_MAX, VINF_SUCCESS,      RTREQPOOLCFGVAR_MAX_FREE_REQUESTS, 16 },
        { RTREQPOOLCFGVAR_MAX_FREE_REQUESTS,   32769,      VERR_OUT_OF_RANGE, RTREQPOOLCFGVAR_MAX_FREE_REQUESTS, 16 },
        { RTREQPOOLCFGVAR_MAX_FREE_REQUESTS,   32768,      VINF_SUCCESS,      RTREQPOOLCFGVAR_MAX_FREE_REQUESTS, 32768 },
    };
    for (unsigned i = 0; i < RT_ELEMENTS(s_aTests); i++)
    {
        // The row number goes into the failure message, since many rows set the same variable.
        auto const &t = s_aTests[i];
        EXPECT_EQ(RTReqPoolSetCfgVar(hPool, t.enmVar, t.uValue), t.rc) << i;
        EXPECT_EQ(RTReqPoolGetCfgVar(hPool, t.enmCheck), t.uExpect) << i;
    }

    EXPECT_EQ(RTReqPoolSetCfgVar(hPool, RTREQPOOLCFGVAR_INVALID, 1), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTReqPoolSetCfgVar(hPool, RTREQPOOLCFGVAR_END, 1), VERR_INVALID_PARAMETER);
    // The getters have no status to return, so UINT64_MAX marks an unknown variable or statistic.
    EXPECT_EQ(RTReqPoolGetCfgVar(hPool, RTREQPOOLCFGVAR_END), UINT64_MAX);
    EXPECT_EQ(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_INVALID), UINT64_MAX);
    EXPECT_EQ(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_END), UINT64_MAX);
    // With no request processed there is nothing to divide by, and the averages read 0.
    EXPECT_EQ(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_NS_AVERAGE_REQ_PROCESSING), 0U);
    EXPECT_EQ(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_NS_AVERAGE_REQ_QUEUED), 0U);
    EXPECT_EQ(RTReqPoolRelease(hPool), 0U);
}


// Runs every form of call once, then refused calls that must leave no trace in the statistics, and
// last the cache of free requests. The totals of 6 below depend on exactly six accepted calls
// before them.
TEST_F(ReqPoolTest, CallsAndStatistics)
{
    RTREQPOOL hPool = NIL_RTREQPOOL;
    ASSERT_EQ(RTReqPoolCreate(4, 10000, 0, 0, "CallPool", &hPool), VINF_SUCCESS);
    // Creation gives the first reference, so retaining makes 2 and the release returns to 1
    // without destroying the pool.
    EXPECT_EQ(RTReqPoolRetain(hPool), 2U);
    EXPECT_EQ(RTReqPoolRelease(hPool), 1U);

    // The waiting form hands back the status of the callback, both for errors and for
    // informational codes as on the next line.
    EXPECT_EQ(RTReqPoolCallWait(hPool, (PFNRT)poolReturnArg, 1, (uint64_t)(int64_t)VERR_NOT_FOUND), VERR_NOT_FOUND);
    EXPECT_EQ(RTReqPoolCallWait(hPool, (PFNRT)poolReturnArg, 1, (uint64_t)VINF_NOT_SUPPORTED), VINF_NOT_SUPPORTED);
    // The void form ignores what the callback returns: the same error value comes back as success.
    EXPECT_EQ(RTReqPoolCallVoidWait(hPool, (PFNRT)poolReturnArg, 1, (uint64_t)(int64_t)VERR_NOT_FOUND), VINF_SUCCESS);
    // Without waiting, the result only tells that the request was submitted.
    EXPECT_EQ(RTReqPoolCallNoWait(hPool, (PFNRT)poolReturnArg, 1, (uint64_t)VINF_SUCCESS), VINF_SUCCESS);
    EXPECT_EQ(RTReqPoolCallVoidNoWait(hPool, (PFNRT)poolReturnArg, 1, (uint64_t)VINF_SUCCESS), VINF_SUCCESS);

    PRTREQ pReq = NULL;
    // This form hands the finished request to the caller, who reads its status and must release
    // it.
    EXPECT_EQ(RTReqPoolCallEx(hPool, RT_INDEFINITE_WAIT, &pReq, 0, (PFNRT)poolReturnArg, 1, (uint64_t)VINF_SUCCESS),
              VINF_SUCCESS);
    ASSERT_NE(pReq, nullptr);
    EXPECT_EQ(RTReqGetStatus(pReq), VINF_SUCCESS);
    RTReqRelease(pReq);
    // Two plain waits, one void wait, two calls without waiting and the extended call make 6. The
    // ones nobody waited for may still be running, so the count is polled.
    EXPECT_TRUE(waitFor([] { return g_cPoolCalls.load() == 6; }));

    /* Argument checks. */
    EXPECT_EQ(RTReqPoolCallEx(hPool, 0, &pReq, 0, NULL, 0), VERR_INVALID_POINTER);
    // An unknown flag value is refused before anything is queued.
    EXPECT_EQ(RTReqPoolCallEx(hPool, 0, &pReq, 4, (PFNRT)poolReturnArg, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTReqPoolCallEx(hPool, 0, NULL, 0, (PFNRT)poolReturnArg, 0), VERR_INVALID_POINTER);
    // No arguments follow the count of 65, so the count has to be refused before any argument is
    // fetched.
    EXPECT_EQ(RTReqPoolCallEx(hPool, 0, &pReq, 0, (PFNRT)poolReturnArg, 65), VERR_TOO_MUCH_DATA);
    // The variable still held the request released above; a refused call must clear it so that the
    // caller cannot release it again.
    EXPECT_EQ(pReq, nullptr);
    EXPECT_EQ(RTReqPoolAlloc(hPool, RTREQTYPE_INTERNAL, NULL), VERR_INVALID_POINTER);

    /* Statistics settle once the workers ran out of work. */
    EXPECT_TRUE(waitFor([&] { return RTReqPoolGetStat(hPool, RTREQPOOLSTAT_REQUESTS_PROCESSED) == 6; }));
    // Still 6: the refused calls were not counted as submitted.
    EXPECT_EQ(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_REQUESTS_SUBMITTED), 6U);
    EXPECT_EQ(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_REQUESTS_PENDING), 0U);
    EXPECT_EQ(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_REQUESTS_ACTIVE), 0U);
    // Only a lower bound, because how many workers were started depends on how quickly the earlier
    // ones became idle.
    EXPECT_GE(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_THREADS), 1U);
    EXPECT_GE(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_THREADS_CREATED), 1U);
    EXPECT_GE(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_REQUESTS_FREE), 1U);
    EXPECT_LE(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_NS_AVERAGE_REQ_PROCESSING),
              RTReqPoolGetStat(hPool, RTREQPOOLSTAT_NS_TOTAL_REQ_PROCESSING));

    /* Dropping the free-request limit to 0 destroys the cached requests. */
    EXPECT_EQ(RTReqPoolSetCfgVar(hPool, RTREQPOOLCFGVAR_MAX_FREE_REQUESTS, 0), VINF_SUCCESS);
    EXPECT_EQ(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_REQUESTS_FREE), 0U);
    EXPECT_EQ(RTReqPoolCallWait(hPool, (PFNRT)poolReturnArg, 1, (uint64_t)VINF_SUCCESS), VINF_SUCCESS);
    // With a limit of 0 the request just completed is destroyed instead of going back to the
    // cache.
    EXPECT_EQ(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_REQUESTS_FREE), 0U);

    EXPECT_EQ(RTReqPoolRelease(hPool), 0U);
}


TEST_F(ReqPoolTest, InvalidHandles)
{
    // One null handle and one small non-null value that cannot be a pool.
    RTREQPOOL const ahBad[] = { NIL_RTREQPOOL, (RTREQPOOL)(uintptr_t)0x10 };
    PRTREQ pReq = NULL;
    for (RTREQPOOL hBad : ahBad)
    {
        EXPECT_EQ(RTReqPoolRetain(hBad), UINT32_MAX);
        EXPECT_EQ(RTReqPoolSetCfgVar(hBad, RTREQPOOLCFGVAR_MIN_THREADS, 1), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTReqPoolGetCfgVar(hBad, RTREQPOOLCFGVAR_MIN_THREADS), UINT64_MAX);
        EXPECT_EQ(RTReqPoolGetStat(hBad, RTREQPOOLSTAT_THREADS), UINT64_MAX);
        EXPECT_EQ(RTReqPoolAlloc(hBad, RTREQTYPE_INTERNAL, &pReq), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTReqPoolCallWait(hBad, (PFNRT)poolReturnArg, 0), VERR_INVALID_HANDLE);
    }
    // Release is kept out of the loop because the two handles differ: the null handle is accepted
    // and gives 0, the other gives the error value UINT32_MAX.
    EXPECT_EQ(RTReqPoolRelease(NIL_RTREQPOOL), 0U);
    EXPECT_EQ(RTReqPoolRelease((RTREQPOOL)(uintptr_t)0x10), UINT32_MAX);
}


// The worker name is cut to make room for its number: the first 11 of the 14 letters are kept and
// the two digits 01 of the first worker follow, 13 characters in all.
TEST_F(ReqPoolTest, WorkersAreNamedAfterThePool)
{
    RTREQPOOL hPool = NIL_RTREQPOOL;
    ASSERT_EQ(RTReqPoolCreate(2, 10000, 0, 0, "ABCDEFGHIJKLMN", &hPool), VINF_SUCCESS);
    EXPECT_EQ(RTReqPoolCallWait(hPool, (PFNRT)poolRecordName, 0), VINF_SUCCESS);
    {
        std::lock_guard<std::mutex> Lock(g_NameLock);
        EXPECT_EQ(g_strName, "ABCDEFGHIJK01");
    }
    EXPECT_EQ(RTReqPoolRelease(hPool), 0U);
}


TEST_F(ReqPoolTest, IdleWorkersRetireDownToTheMinimum)
{
    RTREQPOOL hPool = NIL_RTREQPOOL;
    // The threshold equals the thread maximum, so no submitter is pushed back while the workers
    // are started.
    ASSERT_EQ(RTReqPoolCreate(4, 50, UINT32_MAX, 0, "Retire", &hPool), VINF_SUCCESS);
    ASSERT_EQ(RTReqPoolSetCfgVar(hPool, RTREQPOOLCFGVAR_MIN_THREADS, 1), VINF_SUCCESS);
    // Creation raised the idle sleep to at least a second; 20 ms lets idle workers look often
    // enough whether they should retire.
    ASSERT_EQ(RTReqPoolSetCfgVar(hPool, RTREQPOOLCFGVAR_MS_IDLE_SLEEP, 20), VINF_SUCCESS);

    RTSEMEVENTMULTI hEvt;
    ASSERT_EQ(RTSemEventMultiCreate(&hEvt), VINF_SUCCESS);
    /* One at a time, so that each finds every worker busy and starts a new one. */
    for (unsigned i = 0; i < 3; i++)
    {
        ASSERT_EQ(RTReqPoolCallNoWait(hPool, (PFNRT)poolBlockOn, 1, (uint64_t)(uintptr_t)hEvt), VINF_SUCCESS);
        EXPECT_TRUE(waitFor([&] { return RTReqPoolGetStat(hPool, RTREQPOOLSTAT_REQUESTS_ACTIVE) == i + 1; }));
    }
    EXPECT_EQ(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_THREADS), 3U);
    RTSemEventMultiSignal(hEvt);

    // Two of the three workers have to go, which leaves the minimum of 1.
    EXPECT_TRUE(waitFor([&] { return RTReqPoolGetStat(hPool, RTREQPOOLSTAT_THREADS) == 1; }));
    // Ten idle sleeps and four times the minimum idle time: long enough for the last worker to
    // retire wrongly if the minimum were not respected.
    RTThreadSleep(200);
    EXPECT_EQ(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_THREADS), 1U);
    // This statistic counts every worker ever started and does not fall when workers retire.
    EXPECT_EQ(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_THREADS_CREATED), 3U);
    EXPECT_EQ(g_cPoolCalls.load(), 3U);

    /* With "never" as the minimum idle time nobody retires. */
    ASSERT_EQ(RTReqPoolSetCfgVar(hPool, RTREQPOOLCFGVAR_MS_MIN_IDLE, UINT32_MAX), VINF_SUCCESS);
    // Must come after the line above, because setting the idle time to "never" sets the idle sleep
    // to "never" as well. The workers have to keep waking up, or the test would not show that they
    // decide to stay.
    ASSERT_EQ(RTReqPoolSetCfgVar(hPool, RTREQPOOLCFGVAR_MS_IDLE_SLEEP, 20), VINF_SUCCESS);
    // The event stays signalled until it is reset; without this the next requests would return at
    // once and not hold their workers.
    RTSemEventMultiReset(hEvt);
    // The first request takes the remaining worker and the second starts another, so two are
    // running although the minimum is 1.
    for (unsigned i = 0; i < 2; i++)
    {
        ASSERT_EQ(RTReqPoolCallNoWait(hPool, (PFNRT)poolBlockOn, 1, (uint64_t)(uintptr_t)hEvt), VINF_SUCCESS);
        EXPECT_TRUE(waitFor([&] { return RTReqPoolGetStat(hPool, RTREQPOOLSTAT_REQUESTS_ACTIVE) == i + 1; }));
    }
    RTSemEventMultiSignal(hEvt);
    EXPECT_TRUE(waitFor([] { return g_cPoolCalls.load() == 5; }));
    RTThreadSleep(300);
    EXPECT_EQ(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_THREADS), 2U);

    EXPECT_EQ(RTReqPoolRelease(hPool), 0U);
    // Destroyed only after the pool, whose release waits for workers that may still be using the
    // event.
    RTSemEventMultiDestroy(hEvt);
}


TEST_F(ReqPoolTest, HandOverToAWakingWorkerKeepsTheIdleCountRight)
{
    /* A worker whose idle sleep ends just as a submitter hands it a request counts itself idle
       once more before it finds the request; that count must not outlive the hand-over, or
       the pool believes a worker idle for good and stops starting new ones.  With an idle
       sleep of 0 the idle worker wakes all the time, so most hand-overs meet a wake-up. */
    RTREQPOOL hPool = NIL_RTREQPOOL;
    ASSERT_EQ(RTReqPoolCreate(2, 0, UINT32_MAX, 0, "Wake", &hPool), VINF_SUCCESS);
    ASSERT_EQ(RTReqPoolSetCfgVar(hPool, RTREQPOOLCFGVAR_MIN_THREADS, 1), VINF_SUCCESS);
    // Set after creation, which would have raised an idle sleep of 0 to a second.
    ASSERT_EQ(RTReqPoolSetCfgVar(hPool, RTREQPOOLCFGVAR_MS_IDLE_SLEEP, 0), VINF_SUCCESS);

    // One second of calls made one after the other, each a fresh chance for a hand-over to meet
    // the waking worker.
    uint64_t const u64Start = RTTimeMilliTS();
    while (RTTimeMilliTS() - u64Start < 1000)
        ASSERT_EQ(RTReqPoolCallWait(hPool, (PFNRT)poolReturnArg, 1, (uint64_t)VINF_SUCCESS), VINF_SUCCESS);
    // A second worker may have been started on the way. It has to retire first, or it could take
    // the second request below and hide a wrong idle count.
    EXPECT_TRUE(waitFor([&] { return RTReqPoolGetStat(hPool, RTREQPOOLSTAT_THREADS) == 1; }));

    /* The one worker busy: a second request must start a second worker. */
    RTSEMEVENTMULTI hEvt;
    ASSERT_EQ(RTSemEventMultiCreate(&hEvt), VINF_SUCCESS);
    for (unsigned i = 0; i < 2; i++)
    {
        ASSERT_EQ(RTReqPoolCallNoWait(hPool, (PFNRT)poolBlockOn, 1, (uint64_t)(uintptr_t)hEvt), VINF_SUCCESS);
        // The blocked worker cannot take the second request, so a pool that starts no new worker
        // fails here after 3 seconds instead of the usual 10.
        EXPECT_TRUE(waitFor([&] { return RTReqPoolGetStat(hPool, RTREQPOOLSTAT_REQUESTS_ACTIVE) == i + 1; }, 3000))
            << "request " << i + 1 << " not started";
    }
    RTSemEventMultiSignal(hEvt);
    EXPECT_TRUE(waitFor([&] { return RTReqPoolGetStat(hPool, RTREQPOOLSTAT_REQUESTS_ACTIVE) == 0; }));
    EXPECT_EQ(RTReqPoolRelease(hPool), 0U);
    RTSemEventMultiDestroy(hEvt);
}


TEST_F(ReqPoolTest, SubmitterIsPushedBackAboveTheThreshold)
{
    RTREQPOOL hPool = NIL_RTREQPOOL;
    ASSERT_EQ(RTReqPoolCreate(4, 10000, 1, 200, "PushBack", &hPool), VINF_SUCCESS);
    EXPECT_EQ(RTReqPoolGetCfgVar(hPool, RTREQPOOLCFGVAR_PUSH_BACK_MIN_MS), 100U);

    RTSEMEVENTMULTI hEvt;
    ASSERT_EQ(RTSemEventMultiCreate(&hEvt), VINF_SUCCESS);
    /* Up to the threshold (and one more) workers start at once. */
    for (unsigned i = 0; i < 2; i++)
    {
        // The push-back is spent inside the submitting call, on the calling thread, so timing the
        // call measures it.
        uint64_t const u64Start = RTTimeMilliTS();
        ASSERT_EQ(RTReqPoolCallNoWait(hPool, (PFNRT)poolBlockOn, 1, (uint64_t)(uintptr_t)hEvt), VINF_SUCCESS);
        // Just under the shortest push-back of 100 ms, so that any push-back at all would show.
        EXPECT_LT(RTTimeMilliTS() - u64Start, 90U);
        EXPECT_TRUE(waitFor([&] { return RTReqPoolGetStat(hPool, RTREQPOOLSTAT_REQUESTS_ACTIVE) == i + 1; }));
    }
    /* The third submitter waits the current push-back (100 + 100/3 ms) and then gets its worker. */
    uint64_t const u64Start = RTTimeMilliTS();
    ASSERT_EQ(RTReqPoolCallNoWait(hPool, (PFNRT)poolBlockOn, 1, (uint64_t)(uintptr_t)hEvt), VINF_SUCCESS);
    // Only the minimum is required, not the full 133 ms, which leaves room for rounding of the
    // clock and the wait.
    EXPECT_GE(RTTimeMilliTS() - u64Start, 100U);
    EXPECT_TRUE(waitFor([&] { return RTReqPoolGetStat(hPool, RTREQPOOLSTAT_REQUESTS_ACTIVE) == 3; }));
    EXPECT_EQ(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_THREADS), 3U);

    RTSemEventMultiSignal(hEvt);
    EXPECT_TRUE(waitFor([] { return g_cPoolCalls.load() == 3; }));
    EXPECT_EQ(RTReqPoolRelease(hPool), 0U);
    RTSemEventMultiDestroy(hEvt);
}


namespace {

// Releases a pool from a second thread, because the last release does not return while a worker is
// busy and the test must go on meanwhile. The object is passed by address and has to live until
// that thread has been joined.
struct PoolReleaser
{
    RTREQPOOL hPool;
    static DECLCALLBACK(int) thread(RTTHREAD, void *pvUser)
    {
        RTReqPoolRelease(((PoolReleaser *)pvUser)->hPool);
        return VINF_SUCCESS;
    }
};

} // namespace


TEST_F(ReqPoolTest, DestructionCancelsPendingRequests)
{
    RTREQPOOL hPool = NIL_RTREQPOOL;
    // With a single worker that is blocked, the next request has to stay in the queue.
    ASSERT_EQ(RTReqPoolCreate(1, 10000, 0, 0, "Cancel", &hPool), VINF_SUCCESS);

    RTSEMEVENTMULTI hEvt;
    ASSERT_EQ(RTSemEventMultiCreate(&hEvt), VINF_SUCCESS);
    ASSERT_EQ(RTReqPoolCallNoWait(hPool, (PFNRT)poolBlockOn, 1, (uint64_t)(uintptr_t)hEvt), VINF_SUCCESS);
    EXPECT_TRUE(waitFor([&] { return RTReqPoolGetStat(hPool, RTREQPOOLSTAT_REQUESTS_ACTIVE) == 1; }));

    PRTREQ pReq = NULL;
    // A timeout of 0 gives up waiting at once, but the request stays queued and the caller still
    // gets a reference to it.
    ASSERT_EQ(RTReqPoolCallEx(hPool, 0, &pReq, 0, (PFNRT)poolReturnArg, 1, (uint64_t)VINF_SUCCESS), VERR_TIMEOUT);
    ASSERT_NE(pReq, nullptr);
    EXPECT_EQ(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_REQUESTS_PENDING), 1U);

    PoolReleaser Releaser = { hPool };
    RTTHREAD hThread;
    ASSERT_EQ(RTThreadCreate(&hThread, PoolReleaser::thread, &Releaser, 0, RTTHREADTYPE_DEFAULT,
                             RTTHREADFLAGS_WAITABLE, "PoolRel"), VINF_SUCCESS);
    // The cancellation must show while the worker is still blocked. Signalling the event first
    // could free the worker to run the queued request. From here on only the request is looked at,
    // not the pool, which is being destroyed.
    EXPECT_TRUE(waitFor([&] { return RTReqGetStatus(pReq) == VERR_CANCELLED; }));
    RTSemEventMultiSignal(hEvt);
    EXPECT_EQ(RTThreadWait(hThread, 30000, NULL), VINF_SUCCESS);

    EXPECT_EQ(RTReqGetStatus(pReq), VERR_CANCELLED);
    // A cancelled request counts as completed, which is what lets its holder release it.
    EXPECT_EQ(pReq->enmState, (uint32_t)RTREQSTATE_COMPLETED);
    EXPECT_EQ(RTReqRelease(pReq), 0U);   /* no owner any more: destroyed */
    // Only the blocking call ran; the cancelled one did not reach its function.
    EXPECT_EQ(g_cPoolCalls.load(), 1U);
    RTSemEventMultiDestroy(hEvt);
}


TEST_F(ReqPoolTest, ManyConcurrentCalls)
{
    RTREQPOOL hPool = NIL_RTREQPOOL;
    ASSERT_EQ(RTReqPoolCreate(8, 10000, UINT32_MAX, 0, "Busy", &hPool), VINF_SUCCESS);
    for (unsigned i = 0; i < 2000; i++)
    {
        // Every fourth call waits, 500 of the 2000, so requests with and without a waiting caller
        // are mixed in the queue.
        if (i % 4 == 0)
            ASSERT_EQ(RTReqPoolCallWait(hPool, (PFNRT)poolReturnArg, 1, (uint64_t)VINF_SUCCESS), VINF_SUCCESS);
        else
            ASSERT_EQ(RTReqPoolCallNoWait(hPool, (PFNRT)poolReturnArg, 1, (uint64_t)VINF_SUCCESS), VINF_SUCCESS);
    }
    EXPECT_TRUE(waitFor([] { return g_cPoolCalls.load() == 2000; }));
    EXPECT_LE(RTReqPoolGetStat(hPool, RTREQPOOLSTAT_THREADS), 8U);
    // Polled separately, because a callback raises its own counter before it returns and the pool
    // can account for the request only after that.
    EXPECT_TRUE(waitFor([&] { return RTReqPoolGetStat(hPool, RTREQPOOLSTAT_REQUESTS_PROCESSED) == 2000; }));
    EXPECT_EQ(RTReqPoolRelease(hPool), 0U);
}


namespace {

/** What a request tells the test: that it runs, and on which worker. */
struct RunningRequest
{
    std::atomic<bool>     fRunning{false};
    // Lets the watchdog wake the worker if it sleeps through the destruction.
    std::atomic<RTTHREAD> hWorker{NIL_RTTHREAD};
    // Needs no atomic: it is written before the request is submitted and only read by the worker.
    unsigned              cSpins = 0;
};

/** Reports itself running, then spins a little before returning. */
int poolReportAndSpin(uint64_t uCtx)
{
    RunningRequest *pReq = (RunningRequest *)(uintptr_t)uCtx;
    // Stored before the running flag, so whoever sees the flag set also finds the handle.
    pReq->hWorker  = RTThreadSelf();
    pReq->fRunning = true;
    // An atomic counter keeps the delay loop from being folded away as one over a plain local
    // could be.
    std::atomic<unsigned> cSpun{0};
    while (cSpun.load(std::memory_order_relaxed) < pReq->cSpins)
        cSpun.fetch_add(1, std::memory_order_relaxed);
    return VINF_SUCCESS;
}

} // namespace


TEST_F(ReqPoolTest, DestructionEndsAWorkerThatWasAboutToSleep)
{
    /* A worker back from a request finds the destroying flag still clear, and destruction sets
       it and signals the worker before the worker has entered the critical section.  The worker
       must not then reset that signal and sleep its idle sleep: with idle workers that never
       retire the sleep has no end, and neither had the destruction.  Rounds release the pool
       just as the request ends, after a spin that varies from round to round; a destruction
       that has not finished 300 ms later counts as stuck and is helped by waking the worker. */
    std::atomic<unsigned> cStuck{0};
    uint64_t const msStart = RTTimeMilliTS();
    // Repeats for 1.5 seconds, since the timing is hit only by chance, and stops at the first
    // stuck round.
    for (unsigned iRound = 0; cStuck == 0 && RTTimeMilliTS() - msStart < 1500; iRound++)
    {
        RTREQPOOL hPool = NIL_RTREQPOOL;
        ASSERT_EQ(RTReqPoolCreate(1, UINT32_MAX /*never retire*/, 0, 0, "Sleep", &hPool), VINF_SUCCESS);
        RunningRequest Req;
        // Steps through 0, 5, 10 up to 195 and starts over at round 40, which moves the end of the
        // request relative to the release.
        Req.cSpins = (iRound * 5) % 200;
        std::atomic<bool> fReleased{false};
        // Started before the release, which might not return without its help. It refers to locals
        // of the round, so it has to be joined before the round ends.
        std::thread Watchdog([&] {
            uint64_t const msWatch = RTTimeMilliTS();
            while (!fReleased.load() && RTTimeMilliTS() - msWatch < 300)
                RTThreadSleep(1);
            if (!fReleased.load())
            {
                cStuck++;
                // Ends the endless sleep so that the release returns and the test can report the
                // failure instead of hanging.
                RTThreadUserSignal(Req.hWorker.load());
            }
        });
        ASSERT_EQ(RTReqPoolCallNoWait(hPool, (PFNRT)poolReportAndSpin, 1, (uint64_t)(uintptr_t)&Req), VINF_SUCCESS);
        // Spins without sleeping, because even a millisecond here would miss the moment when the
        // request ends.
        while (!Req.fRunning.load())
        { /* spin */ }
        // Returns only when the worker is done, so the request data on the stack is no longer in
        // use when the round ends.
        EXPECT_EQ(RTReqPoolRelease(hPool), 0U);
        // Set before joining; otherwise the watchdog would wait out its 300 ms and count a round
        // that went well as stuck.
        fReleased = true;
        Watchdog.join();
    }
    EXPECT_EQ(cStuck.load(), 0u) << "destruction waited for a worker that slept through its wake-up";
}
