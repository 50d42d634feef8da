/*
 * Tests of the thread layer: the main thread's adoption, creation with its
 * argument checks, exit codes and waiting, names, types, states as the locks
 * mark them, user events, adoption of foreign (raw pthread) threads and the
 * end of their records, the registry under many threads at once, and the
 * native half: TLS, sleeping, affinity, priority table, COM balance.
 */
#include <gtest/gtest.h>

#include <nelk/thread.h>
#include <nelk/tls.h>
#include <nelk/critsect.h>
#include <nelk/err.h>
#include <nelk/mp.h>
#include <nelk/semaphore.h>
#include <nelk/time.h>

#include "internal/thread.h"
#include "sync/sync-test-util.h"

#include <windows.h>
#include <platform/faultinject.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

/*
 * The library's entry point as start-up will have it: a thread that ends
 * detaches, which ends an adopted thread's record.  Weak, so that the
 * library's own entry point takes over once it exists.
 */
extern "C" __attribute__((weak)) BOOL WINAPI DllMain(HINSTANCE, DWORD fdwReason, LPVOID)
{
    // Called on the ending thread itself, which is how the library finds the record to end. Other
    // reasons need no work and just report success. The adoption tests that look at a record after
    // joining its raw thread depend on this call.
    if (fdwReason == DLL_THREAD_DETACH)
        rtThreadNativeOnDetach();
    return TRUE;
}

namespace {

// Tests share one process and may run in any selection or order, so whichever comes first does the
// initialisation and the later ones get the "already" status. ASSERT_TRUE returns from this helper
// alone, not from the test that called it.
void initLayer()
{
    int rc = rtThreadLayerInit();
    ASSERT_TRUE(rc == VINF_SUCCESS || rc == VINF_ALREADY_INITIALIZED) << rc;
}

/** Runs a raw pthread (not made by the runtime) to completion. */
template<typename Fn> void runRawThread(Fn &&fn)
{
    // Joining before returning keeps locals that the callable captured by reference alive while it
    // runs. It also means that the thread has ended by the time a test inspects what its end left
    // behind.
    std::thread Raw(std::forward<Fn>(fn));
    Raw.join();
}

// The exit status travels inside the pointer value, so no storage has to outlive the creator.
// INT32_MIN, for example, is sign-extended to pointer width by the creator's cast and cut back to
// the same int here.
DECLCALLBACK(int) returnUser(RTTHREAD hSelf, void *pvUser)
{
    RT_NOREF(hSelf);
    return (int)(intptr_t)pvUser;
}

// Keeps a thread alive until the test calls RTThreadUserSignal on its handle. The wait's status
// becomes the exit code, so a test that reads VINF_SUCCESS knows the signal arrived; without a
// signal the thread gives up after 10 s instead of hanging the run.
DECLCALLBACK(int) waitForUserEvent(RTTHREAD hSelf, void *pvUser)
{
    RT_NOREF(pvUser);
    return RTThreadUserWait(hSelf, 10000);
}

} // namespace


TEST(ThreadInit, NoThreadHasARecordBeforeInitialisation)
{
    // The threadsafe style runs the death test in a freshly executed process. That matters here
    // because another test may already have initialised the layer in this process, and
    // initialisation can't be undone for the check.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT({
        bool fOk = RTThreadSelf() == NIL_RTTHREAD && !RTThreadIsInitialized() && !RTThreadIsSelfKnown();
        std::thread Other([&] { fOk = fOk && RTThreadSelf() == NIL_RTTHREAD; });
        Other.join();
        exit(fOk ? 0 : 1);
    }, ::testing::ExitedWithCode(0), "");
}

TEST(ThreadInit, MainThreadIsAdoptedAsMain)
{
    // The names and flags below hold for the thread that performed the first initialisation, so
    // this test has to run on the same thread as the other tests' initLayer calls.
    initLayer();
    EXPECT_EQ(rtThreadLayerInit(), VINF_ALREADY_INITIALIZED);
    RTTHREAD hSelf = RTThreadSelf();
    ASSERT_NE(hSelf, NIL_RTTHREAD);
    EXPECT_TRUE(RTThreadIsInitialized());
    EXPECT_TRUE(RTThreadIsSelfKnown());
    EXPECT_TRUE(RTThreadIsSelfAlive());
    EXPECT_STREQ(RTThreadGetName(hSelf), "main");
    EXPECT_STREQ(RTThreadSelfName(), "main");
    EXPECT_TRUE(RTThreadIsMain(hSelf));
    EXPECT_EQ(RTThreadGetType(hSelf), RTTHREADTYPE_DEFAULT);
    EXPECT_EQ(RTThreadGetState(hSelf), RTTHREADSTATE_RUNNING);
    EXPECT_EQ(RTThreadGetNative(hSelf), RTThreadNativeSelf());
    EXPECT_EQ(RTThreadNativeSelf(), (RTNATIVETHREAD)GetCurrentThreadId());
    EXPECT_EQ(RTThreadFromNative(RTThreadNativeSelf()), hSelf);
    // The native state doesn't follow the record's state: the record says RUNNING, which is 3 in
    // the StateNames table, while this query answers 1.
    EXPECT_EQ(RTThreadGetNativeState(hSelf), (RTTHREADSTATE)1);
    EXPECT_EQ(hSelf->fIntFlags & (RTTHREADINT_FLAGS_ALIEN | RTTHREADINT_FLAGS_MAIN),
              RTTHREADINT_FLAGS_ALIEN | RTTHREADINT_FLAGS_MAIN);
    EXPECT_EQ(RTThreadSelfAutoAdopt(), hSelf);
    RTTHREAD hAdopted = NIL_RTTHREAD;
    // A thread has at most one record, so adopting one that is already known succeeds and hands
    // back the existing handle, whatever type and name are asked for.
    EXPECT_EQ(RTThreadAdopt(RTTHREADTYPE_IO, 0, "other", &hAdopted), VINF_SUCCESS);
    EXPECT_EQ(hAdopted, hSelf);
}


/*
 * Creation, exit codes and waiting.
 */

TEST(ThreadCreate, ExitStatusesComeBackThroughWait)
{
    initLayer();
    // The values cover success, a failure status, a plain positive number and the lowest int. The
    // wait's own result must stay VINF_SUCCESS for all four, because the thread's status comes
    // back through the out parameter and isn't mixed with the outcome of waiting.
    for (int rcThread : { VINF_SUCCESS, VERR_TIMEOUT, 42, INT32_MIN })
    {
        RTTHREAD hThread = NIL_RTTHREAD;
        ASSERT_EQ(RTThreadCreate(&hThread, returnUser, (void *)(intptr_t)rcThread, 0, RTTHREADTYPE_DEFAULT,
                                 RTTHREADFLAGS_WAITABLE, "exit-status"), VINF_SUCCESS);
        // Preset to a status that none of the cases returns, so a wait that succeeds without
        // storing the exit code shows up in the comparison.
        int rc = VERR_IPE_UNINITIALIZED_STATUS;
        EXPECT_EQ(RTThreadWait(hThread, RT_INDEFINITE_WAIT, &rc), VINF_SUCCESS);
        EXPECT_EQ(rc, rcThread);
    }
}

namespace {
// The argument is the event handle itself, so the creator may destroy the event only after it has
// waited for the thread. A multi event stays signalled, so a signal sent before this wait begins
// isn't lost.
DECLCALLBACK(int) waitForEventArg(RTTHREAD hSelf, void *pvUser)
{
    RT_NOREF(hSelf);
    return RTSemEventMultiWait((RTSEMEVENTMULTI)pvUser, 10000);
}

/** Polls until the thread shows the state (or 10 s pass). */
RTTHREADSTATE waitForState(RTTHREAD hThread, RTTHREADSTATE enmState)
{
    // Running out of time isn't reported as an error here. The caller compares the returned state
    // with the one it wanted, so a failed expectation prints the state the thread was really in.
    uint64_t const msDeadline = RTTimeMilliTS() + 10000;
    while (RTThreadGetState(hThread) != enmState && RTTimeMilliTS() < msDeadline)
        RTThreadSleep(1);
    return RTThreadGetState(hThread);
}

/*
 * The record's reference count once it has settled at the expected value (or
 * after 10 s).  A running thread's lock hooks hold a reference for a moment
 * whenever it blocks or wakes, so the count is read atomically and may be
 * above the resting value for a while.
 */
uint32_t refsSettledAt(PRTTHREADINT pThread, uint32_t cExpected)
{
    uint64_t const msDeadline = RTTimeMilliTS() + 10000;
    uint32_t cRefs;
    while (   (cRefs = __atomic_load_n(&pThread->cRefs, __ATOMIC_ACQUIRE)) != cExpected
           && RTTimeMilliTS() < msDeadline)
        RTThreadSleep(1);
    // On a timeout this is the last count read, so the caller's comparison shows the actual number
    // of references.
    return cRefs;
}
} // namespace

TEST(ThreadCreate, ReferencesAndTheNativeExitCode)
{
    initLayer();
    // The event parks the new thread in a known wait, which gives the test a stable point at which
    // to check the references, the timeouts and the blocked state.
    RTSEMEVENTMULTI hGo = NIL_RTSEMEVENTMULTI;
    ASSERT_EQ(RTSemEventMultiCreate(&hGo), VINF_SUCCESS);
    RTTHREAD hThread = NIL_RTTHREAD;
    ASSERT_EQ(RTThreadCreate(&hThread, waitForEventArg, hGo, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE,
                             "refs"), VINF_SUCCESS);
    /* Waitable: the creator's reference is dropped, the thread's and the waiter's remain; plus ours. */
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    ASSERT_EQ(pThread, hThread);
    EXPECT_EQ(refsSettledAt(pThread, 3), 3u);
    // A wait that times out must give up nothing: the waiter's reference has to survive both of
    // these calls, or the successful wait further down would be refused as not waitable.
    EXPECT_EQ(RTThreadWait(hThread, 20, nullptr), VERR_TIMEOUT);
    EXPECT_EQ(RTThreadWaitNoResume(hThread, 0, nullptr), VERR_TIMEOUT);
    EXPECT_EQ(waitForState(hThread, RTTHREADSTATE_EVENT_MULTI), RTTHREADSTATE_EVENT_MULTI);
    EXPECT_EQ(RTThreadGetReallySleeping(hThread), RTTHREADSTATE_EVENT_MULTI);
    RTSemEventMultiSignal(hGo);
    int rc = VERR_IPE_UNINITIALIZED_STATUS;
    // Success consumes the waiter's reference. The handle can still be used below only because of
    // the extra reference taken through rtThreadRetainValid.
    EXPECT_EQ(RTThreadWait(hThread, 10000, &rc), VINF_SUCCESS);
    EXPECT_EQ(rc, VINF_SUCCESS);
    EXPECT_EQ(RTThreadGetState(hThread), RTTHREADSTATE_TERMINATED);
    // Starts at 1 so that the 0 expected below must have been written by GetExitCodeThread.
    DWORD dwExit = 1;
    // TERMINATED is set while the native thread is still on its way out. Without this second wait
    // the exit code might still read as "still active", and the thread's own reference might not
    // yet be dropped when the count is checked.
    EXPECT_EQ(WaitForSingleObject((HANDLE)pThread->hThread, 10000), WAIT_OBJECT_0);   /* the native end follows */
    EXPECT_TRUE(GetExitCodeThread((HANDLE)pThread->hThread, &dwExit));
    EXPECT_EQ(dwExit, 0u);
    /* Only our reference keeps the record: a second wait finds it no longer waitable. */
    EXPECT_EQ(pThread->cRefs, 1u);
    EXPECT_EQ(RTThreadWait(hThread, 0, nullptr), VERR_THREAD_NOT_WAITABLE);
    // Leaving the registry and freeing the record are separate steps: the id no longer leads to
    // the record, although the reference held here keeps its memory valid.
    EXPECT_EQ(RTThreadFromNative(RTThreadGetNative(hThread)), NIL_RTTHREAD);
    // The record still passes handle validation, so the refusal names the dead thread instead of
    // an invalid handle as in BadHandlesGetNeutralAnswers.
    EXPECT_EQ(RTThreadSetType(hThread, RTTHREADTYPE_IO), VERR_THREAD_IS_DEAD);
    EXPECT_EQ(rtThreadRecordRelease(pThread), 0u);      /* the last reference: the record is gone */
    RTSemEventMultiDestroy(hGo);
}

TEST(ThreadCreate, WaitsForTheEndCanBeInterrupted)
{
    initLayer();
    RTTHREAD hThread = NIL_RTTHREAD;
    ASSERT_EQ(RTThreadCreate(&hThread, waitForUserEvent, nullptr, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE,
                             "interrupted"), VINF_SUCCESS);
    HANDLE hSelf = synctest::dupSelf();
    {
        synctest::Interrupter Intr(hSelf, 20);
        // The thread sits on its user event for up to 10 s, so it can't end and complete this
        // indefinite wait with success before the interruption comes.
        EXPECT_EQ(RTThreadWaitNoResume(hThread, RT_INDEFINITE_WAIT, nullptr), VERR_INTERRUPTED);
    }
    // The user event is a manual reset one. If it were still signalled, the indefinite wait below
    // would return success at once and the interruption would go unseen.
    ASSERT_EQ(RTThreadUserReset(RTThreadSelf()), VINF_SUCCESS);
    {
        synctest::Interrupter Intr(hSelf, 20);
        EXPECT_EQ(RTThreadUserWaitNoResume(RTThreadSelf(), RT_INDEFINITE_WAIT), VERR_INTERRUPTED);
    }
    {
        /* The resuming form waits out its whole timeout. */
        uint64_t const msStart = RTTimeMilliTS();
        {
            synctest::Interrupter Intr(hSelf, 20);
            EXPECT_EQ(RTThreadWait(hThread, 100, nullptr), VERR_TIMEOUT);
        }
        // One millisecond of slack allows for whole-millisecond timestamps. A wait measured from
        // 10.0 to 109.5 reads as 109 - 10 = 99.
        EXPECT_GE(RTTimeMilliTS() - msStart, 99u);
        // An alertable sleep with a zero timeout runs any user APC already queued to this thread
        // and returns at once, which uses up a late one here.
        SleepEx(0, TRUE);       /* a call that came only after the wait must not interrupt later tests */
    }
    CloseHandle(hSelf);
    /* The interrupted waits left the waiter's reference: the wait for the end still works. */
    RTThreadUserSignal(hThread);
    int rc = VERR_IPE_UNINITIALIZED_STATUS;
    EXPECT_EQ(RTThreadWait(hThread, RT_INDEFINITE_WAIT, &rc), VINF_SUCCESS);
    EXPECT_EQ(rc, VINF_SUCCESS);
}

TEST(ThreadCreate, NotWaitableThreads)
{
    initLayer();
    RTTHREAD hThread = NIL_RTTHREAD;
    ASSERT_EQ(RTThreadCreate(&hThread, waitForUserEvent, nullptr, 0, RTTHREADTYPE_DEFAULT, 0, "no-wait"),
              VINF_SUCCESS);
    // Without the waitable flag there is no waiter's reference, so the record could be freed as
    // soon as the thread ends. This reference has to be taken before the signal lets the thread
    // go, since the handle and the event inside the record are used afterwards.
    PRTTHREADINT pThread = rtThreadRetainValid(hThread);
    ASSERT_NE(pThread, nullptr);
    EXPECT_EQ(RTThreadWait(hThread, 0, nullptr), VERR_THREAD_NOT_WAITABLE);
    RTThreadUserSignal(hThread);
    // RTThreadWait is refused for this thread, so the test watches its end through the record's
    // own termination event, and after that through the native handle.
    ASSERT_EQ(RTSemEventMultiWait(pThread->EventTerminated, 10000), VINF_SUCCESS);
    /* Once the native thread is gone only our reference is left. */
    ASSERT_EQ(WaitForSingleObject((HANDLE)pThread->hThread, 10000), WAIT_OBJECT_0);
    // A return of 0 proves that no other reference was left, so the thread did drop its own. The
    // handle is invalid from here on.
    EXPECT_EQ(rtThreadRecordRelease(pThread), 0u);
    /* Without an out handle the thread still runs. */
    EXPECT_EQ(RTThreadCreate(nullptr, returnUser, nullptr, 0, RTTHREADTYPE_DEFAULT, 0, "no-handle"), VINF_SUCCESS);
}

TEST(ThreadCreate, ArgumentChecks)
{
    initLayer();
    RTTHREAD hThread = NIL_RTTHREAD;
    // Each row spoils a single argument and keeps the others valid, so a refusal can be traced to
    // that argument. The last row passes 16 as the out pointer: it isn't null, which would be
    // allowed, and is reported as an invalid parameter, whereas RTThreadAdopt answers
    // VERR_INVALID_POINTER for such an address.
    struct { PRTTHREAD phThread; PFNRTTHREAD pfn; RTTHREADTYPE enmType; uint32_t fFlags; const char *pszName; }
    const aBad[] =
    {
        { &hThread, nullptr,    RTTHREADTYPE_DEFAULT, 0, "x" },
        { &hThread, returnUser, RTTHREADTYPE_DEFAULT, 0, nullptr },
        { &hThread, returnUser, RTTHREADTYPE_DEFAULT, 0, "" },
        { &hThread, returnUser, RTTHREADTYPE_DEFAULT, 0, "0123456789abcdef" },     /* 16 characters */
        { &hThread, returnUser, RTTHREADTYPE_DEFAULT, 2, "x" },
        { &hThread, returnUser, RTTHREADTYPE_INVALID, 0, "x" },
        { &hThread, returnUser, RTTHREADTYPE_END,     0, "x" },
        { (PRTTHREAD)(uintptr_t)16, returnUser, RTTHREADTYPE_DEFAULT, 0, "x" },
    };
    for (auto const &Case : aBad)
        EXPECT_EQ(RTThreadCreate(Case.phThread, Case.pfn, nullptr, 0, Case.enmType, Case.fFlags, Case.pszName),
                  VERR_INVALID_PARAMETER) << (Case.pszName ? Case.pszName : "(null)");

    /* 15 characters, every type, and the largest stack size that passes. */
    for (int iType = RTTHREADTYPE_INFREQUENT_POLLER; iType < RTTHREADTYPE_END; iType++)
    {
        ASSERT_EQ(RTThreadCreate(&hThread, returnUser, nullptr, 0, (RTTHREADTYPE)iType, RTTHREADFLAGS_WAITABLE,
                                 "0123456789abcde"), VINF_SUCCESS);
        // The thread may already have finished, since returnUser returns at once. Its name and
        // type can still be read because the waiter's reference holds the record until the wait
        // two lines down.
        EXPECT_STREQ(RTThreadGetName(hThread), "0123456789abcde");
        EXPECT_EQ(RTThreadGetType(hThread), (RTTHREADTYPE)iType);
        EXPECT_EQ(RTThreadWait(hThread, RT_INDEFINITE_WAIT, nullptr), VINF_SUCCESS);
    }
    EXPECT_EQ(RTThreadCreate(&hThread, returnUser, nullptr, 0xffffffff, RTTHREADTYPE_DEFAULT, 0, "big"),
              VERR_INVALID_PARAMETER);
    // This size passes the argument check, but the system may still be unable to provide such a
    // stack. Hence any result other than the argument error is accepted, and the thread is waited
    // for if it did start.
    int rc = RTThreadCreate(&hThread, returnUser, nullptr, 0xfffffffe, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE,
                            "big");
    EXPECT_NE(rc, VERR_INVALID_PARAMETER);
    if (RT_SUCCESS(rc))
    {
        EXPECT_EQ(RTThreadWait(hThread, RT_INDEFINITE_WAIT, nullptr), VINF_SUCCESS);
    }
}

TEST(ThreadCreate, StartFailureLeavesNothing)
{
    initLayer();
    // Makes the native start fail after the arguments have been accepted. _beginthreadex reports
    // through errno, so the expected status is the conversion of EAGAIN and not of the Win32 code
    // given here.
    platFaultInject("_beginthreadex", ERROR_NOT_ENOUGH_MEMORY, 1);
    RTTHREAD hThread = NIL_RTTHREAD;
    EXPECT_EQ(RTThreadCreate(&hThread, returnUser, nullptr, 0, RTTHREADTYPE_DEFAULT, 0, "fails"),
              RTErrConvertFromErrno(EAGAIN));
    EXPECT_EQ(hThread, NIL_RTTHREAD);
    // Clears the injection so that thread creation in later tests isn't affected.
    platFaultReset();
}

TEST(ThreadCreate, FormattedNames)
{
    initLayer();
    RTTHREAD hThread = NIL_RTTHREAD;
    ASSERT_EQ(RTThreadCreateF(&hThread, waitForUserEvent, nullptr, 0, RTTHREADTYPE_IO, RTTHREADFLAGS_WAITABLE,
                              "Pool%02u", 7u), VINF_SUCCESS);
    EXPECT_STREQ(RTThreadGetName(hThread), "Pool07");
    RTThreadUserSignal(hThread);
    EXPECT_EQ(RTThreadWait(hThread, RT_INDEFINITE_WAIT, nullptr), VINF_SUCCESS);
    // The format expands to "toolongname-12345", which is 11 + 1 + 5 = 17 characters. Anything
    // over 15 is refused rather than shortened, and the length that counts is that of the expanded
    // text, not of the format.
    EXPECT_EQ(RTThreadCreateF(&hThread, returnUser, nullptr, 0, RTTHREADTYPE_IO, 0, "%s-%u", "toolongname", 12345u),
              VERR_INVALID_PARAMETER);
}


/*
 * Names, types, states.
 */

TEST(ThreadRecord, NamesAndTypes)
{
    initLayer();
    RTTHREAD hThread = NIL_RTTHREAD;
    ASSERT_EQ(RTThreadCreate(&hThread, waitForUserEvent, nullptr, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE,
                             "named"), VINF_SUCCESS);
    // The rows run in order on one thread and build on each other. A refused name must leave the
    // previous one in place: the 16-character row still shows the 15 characters set before it, and
    // the null row still shows the empty name. Renaming to an empty string is allowed, although
    // creation refuses one.
    struct { const char *pszName; int rc; const char *pszAfter; } const aNames[] =
    {
        { "0123456789abcde", VINF_SUCCESS, "0123456789abcde" },
        { "0123456789abcdef", VERR_INVALID_PARAMETER, "0123456789abcde" },
        { "", VINF_SUCCESS, "" },
        { nullptr, VERR_INVALID_PARAMETER, "" },
        { "renamed", VINF_SUCCESS, "renamed" },
    };
    for (auto const &Case : aNames)
    {
        EXPECT_EQ(RTThreadSetName(hThread, Case.pszName), Case.rc);
        EXPECT_STREQ(RTThreadGetName(hThread), Case.pszAfter);
    }

    EXPECT_EQ(RTThreadSetType(hThread, RTTHREADTYPE_INVALID), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTThreadSetType(hThread, RTTHREADTYPE_END), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTThreadSetType(hThread, RTTHREADTYPE_TIMER), VINF_SUCCESS);
    EXPECT_EQ(RTThreadGetType(hThread), RTTHREADTYPE_TIMER);
    // Changing the type has to reach the native thread at once, so the priority is read back from
    // the system and not from the record. TIMER maps to the highest and INFREQUENT_POLLER to the
    // lowest of the priorities in the table test.
    EXPECT_EQ(GetThreadPriority((HANDLE)hThread->hThread), THREAD_PRIORITY_HIGHEST);
    EXPECT_EQ(RTThreadSetType(hThread, RTTHREADTYPE_INFREQUENT_POLLER), VINF_SUCCESS);
    EXPECT_EQ(GetThreadPriority((HANDLE)hThread->hThread), THREAD_PRIORITY_LOWEST);
    EXPECT_FALSE(RTThreadIsMain(hThread));

    // The thread has been parked on its user event throughout, so its record and native handle
    // stayed valid for the checks above.
    RTThreadUserSignal(hThread);
    EXPECT_EQ(RTThreadWait(hThread, RT_INDEFINITE_WAIT, nullptr), VINF_SUCCESS);
}

TEST(ThreadRecord, BadHandlesGetNeutralAnswers)
{
    initLayer();
    // The two records on the stack each fail a different validity check: Dead has a reference but
    // the dead magic, NoRefs has the right magic but a count of 0.
    RTTHREADINT Dead;
    memset(&Dead, 0, sizeof(Dead));
    Dead.u32Magic = RTTHREADINT_MAGIC_DEAD;
    Dead.cRefs = 1;
    RTTHREADINT NoRefs;
    memset(&NoRefs, 0, sizeof(NoRefs));
    NoRefs.u32Magic = RTTHREADINT_MAGIC;
    // 0x800 is not null but lies far too low to be a record, so it has to be turned down by its
    // value, before anything is read through it.
    for (RTTHREAD hBad : { NIL_RTTHREAD, (RTTHREAD)(uintptr_t)0x800, (RTTHREAD)&Dead, (RTTHREAD)&NoRefs })
    {
        EXPECT_EQ(RTThreadGetNative(hBad), NIL_RTNATIVETHREAD);
        EXPECT_EQ(RTThreadGetName(hBad), nullptr);
        EXPECT_EQ(RTThreadSetName(hBad, "x"), VERR_INVALID_HANDLE);
        EXPECT_FALSE(RTThreadIsMain(hBad));
        EXPECT_EQ(RTThreadGetType(hBad), RTTHREADTYPE_INVALID);
        EXPECT_EQ(RTThreadSetType(hBad, RTTHREADTYPE_IO), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTThreadGetState(hBad), RTTHREADSTATE_INVALID);
        EXPECT_EQ(RTThreadGetReallySleeping(hBad), RTTHREADSTATE_INVALID);
        EXPECT_EQ(RTThreadGetNativeState(hBad), RTTHREADSTATE_INVALID);
        EXPECT_EQ(RTThreadUserSignal(hBad), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTThreadUserReset(hBad), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTThreadUserWait(hBad, 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTThreadUserWaitNoResume(hBad, 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTThreadWait(hBad, 0, nullptr), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTThreadWaitNoResume(hBad, 0, nullptr), VERR_INVALID_HANDLE);
        EXPECT_EQ(rtThreadRetainValid(hBad), nullptr);
    }
    // None of the refused calls may have counted a reference. Raising a count from 0 would bring
    // back a record that is already being destroyed.
    EXPECT_EQ(NoRefs.cRefs, 0u);
    // An unsigned count lowered from 0 would wrap to 0xffffffff, and treating this as a last
    // release would try to free a record that lives on the stack.
    EXPECT_EQ(rtThreadRecordRelease(&NoRefs), 0u);      /* a drop at 0 does nothing */
    EXPECT_EQ(NoRefs.cRefs, 0u);

    /* The blocking marks validate their handle too: a dead or unreferenced record is left alone. */
    RTThreadBlocking((RTTHREAD)(uintptr_t)0x800, RTTHREADSTATE_MUTEX, true);
    RTThreadUnblocked((RTTHREAD)(uintptr_t)0x800, RTTHREADSTATE_MUTEX);
    for (PRTTHREADINT pBad : { &Dead, &NoRefs })
    {
        // The record is primed with values that a working call would change: RUNNING would become
        // MUTEX on blocking, and MUTEX with the sleeping mark would become RUNNING on unblocking.
        // Unchanged fields therefore prove that the call did nothing.
        pBad->enmState = RTTHREADSTATE_RUNNING;
        RTThreadBlocking(pBad, RTTHREADSTATE_MUTEX, true);
        EXPECT_EQ(pBad->enmState, RTTHREADSTATE_RUNNING);
        EXPECT_FALSE(pBad->fReallySleeping);
        pBad->enmState = RTTHREADSTATE_MUTEX;
        pBad->fReallySleeping = true;
        RTThreadUnblocked(pBad, RTTHREADSTATE_MUTEX);
        EXPECT_EQ(pBad->enmState, RTTHREADSTATE_MUTEX);
        EXPECT_TRUE(pBad->fReallySleeping);
    }
    EXPECT_EQ(Dead.cRefs, 1u);
    EXPECT_EQ(NoRefs.cRefs, 0u);
}

TEST(ThreadRecord, StateNames)
{
    // Numbers are used instead of the enum constants, which ties each name to its numeric value,
    // so a state inserted in the middle of the enum fails here. 13 and -1 are the nearest values
    // outside the known range of 0 to 12.
    struct { int iState; const char *pszName; } const aCases[] =
    {
        { 0, "INVALID" }, { 1, "INITIALIZING" }, { 2, "TERMINATED" }, { 3, "RUNNING" }, { 4, "CRITSECT" },
        { 5, "EVENT" }, { 6, "EVENT_MULTI" }, { 7, "FAST_MUTEX" }, { 8, "MUTEX" }, { 9, "RW_READ" },
        { 10, "RW_WRITE" }, { 11, "SLEEP" }, { 12, "SPIN_MUTEX" }, { 13, "UnknownThreadState" },
        { -1, "UnknownThreadState" },
    };
    for (auto const &Case : aCases)
        EXPECT_STREQ(RTThreadStateName((RTTHREADSTATE)Case.iState), Case.pszName);
}

TEST(ThreadRecord, BlockingMarks)
{
    initLayer();
    RTTHREAD hSelf = RTThreadSelf();
    ASSERT_NE(hSelf, NIL_RTTHREAD);
    // The last argument asks for the really-sleeping mark as well. A blocking mark takes hold only
    // while the record is RUNNING, and an unblock only when its state matches the one recorded;
    // the steps below rely on both rules.
    RTThreadBlocking(hSelf, RTTHREADSTATE_MUTEX, true);
    EXPECT_EQ(RTThreadGetState(hSelf), RTTHREADSTATE_MUTEX);
    EXPECT_EQ(RTThreadGetReallySleeping(hSelf), RTTHREADSTATE_MUTEX);
    EXPECT_TRUE(RTThreadIsSelfAlive());
    /* A nested mark (a lock waiting on an inner lock) and its unblock leave the outer mark alone. */
    RTThreadBlocking(hSelf, RTTHREADSTATE_EVENT, false);
    EXPECT_EQ(RTThreadGetState(hSelf), RTTHREADSTATE_MUTEX);
    EXPECT_EQ(RTThreadGetReallySleeping(hSelf), RTTHREADSTATE_MUTEX);
    RTThreadUnblocked(hSelf, RTTHREADSTATE_EVENT);
    EXPECT_EQ(RTThreadGetState(hSelf), RTTHREADSTATE_MUTEX);
    EXPECT_EQ(RTThreadGetReallySleeping(hSelf), RTTHREADSTATE_MUTEX);
    RTThreadUnblocked(hSelf, RTTHREADSTATE_MUTEX);
    EXPECT_EQ(RTThreadGetState(hSelf), RTTHREADSTATE_RUNNING);
    /* The matching unblock runs again and clears a waited-on record of that state. */
    RTThreadBlocking(hSelf, RTTHREADSTATE_MUTEX, true);
    // The address of the local is just a non-null value to be cleared. Because enmRecState equals
    // the state being unblocked, the call must reset the pointer, and that also keeps an address
    // in this stack frame from staying in the main thread's record.
    hSelf->LockValidator.pRec = (PRTLOCKVALRECUNION)&hSelf;
    hSelf->LockValidator.enmRecState = RTTHREADSTATE_MUTEX;
    RTThreadUnblocked(hSelf, RTTHREADSTATE_MUTEX);
    EXPECT_EQ(RTThreadGetState(hSelf), RTTHREADSTATE_RUNNING);
    // Without the sleeping mark this query answers RUNNING, so the mark must have been cleared
    // together with the state.
    EXPECT_EQ(RTThreadGetReallySleeping(hSelf), RTTHREADSTATE_RUNNING);
    EXPECT_EQ(hSelf->LockValidator.pRec, nullptr);
    // A thread without a record has NIL as its handle, so marking NIL must simply return. There is
    // no state to compare; coming back is the result.
    RTThreadBlocking(NIL_RTTHREAD, RTTHREADSTATE_MUTEX, true);
    RTThreadUnblocked(NIL_RTTHREAD, RTTHREADSTATE_MUTEX);
}

/*
 * The marks go without a reference of their own on the caller's own record
 * and take one on any other: both kinds must be marked the same way, leave
 * the reference count as they found it, and a dead record is left alone even
 * when it is the caller's own.
 */
TEST(ThreadRecord, BlockingMarksOnOwnAndOtherRecords)
{
    initLayer();
    RTSEMEVENTMULTI hGo = NIL_RTSEMEVENTMULTI;
    ASSERT_EQ(RTSemEventMultiCreate(&hGo), VINF_SUCCESS);
    RTTHREAD hOther = NIL_RTTHREAD;
    ASSERT_EQ(RTThreadCreate(&hOther, waitForEventArg, hGo, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE,
                             "marks"), VINF_SUCCESS);
    ASSERT_EQ(waitForState(hOther, RTTHREADSTATE_EVENT_MULTI), RTTHREADSTATE_EVENT_MULTI);
    /* The thread marks itself really sleeping just after its state: only once that mark is seen
       (an atomic read) is the thread done with its record, so that the plain accesses below do
       not run alongside its own. */
    uint64_t const msDeadline = RTTimeMilliTS() + 10000;
    while (RTThreadGetReallySleeping(hOther) != RTTHREADSTATE_EVENT_MULTI && RTTimeMilliTS() < msDeadline)
        RTThreadSleep(1);
    ASSERT_EQ(RTThreadGetReallySleeping(hOther), RTTHREADSTATE_EVENT_MULTI);

    /* Each record starts RUNNING for the marks (the other thread sleeps on in its wait meanwhile). */
    struct { const char *pszWhat; RTTHREAD hThread; } const aCases[] =
    {
        { "own record", RTThreadSelf() },
        { "other thread's record", hOther },
    };
    for (auto const &Case : aCases)
    {
        SCOPED_TRACE(Case.pszWhat);
        PRTTHREADINT const pThread = Case.hThread;
        // The other thread's record still says EVENT_MULTI and really sleeping. These values are
        // overwritten for the test and have to be put back before that thread wakes up.
        RTTHREADSTATE const enmSaved = pThread->enmState;
        bool const fSavedSleeping = pThread->fReallySleeping;
        pThread->enmState = RTTHREADSTATE_RUNNING;
        pThread->fReallySleeping = false;
        // Taken before the marks, because the two records need not have the same number of
        // references; what is checked is that a matched call leaves the number as it was.
        uint32_t const cRefs = pThread->cRefs;

        RTThreadBlocking(Case.hThread, RTTHREADSTATE_MUTEX, true);
        EXPECT_EQ(pThread->enmState, RTTHREADSTATE_MUTEX);
        EXPECT_TRUE(pThread->fReallySleeping);
        EXPECT_EQ(pThread->cRefs, cRefs);
        RTThreadUnblocked(Case.hThread, RTTHREADSTATE_MUTEX);
        EXPECT_EQ(pThread->enmState, RTTHREADSTATE_RUNNING);
        EXPECT_FALSE(pThread->fReallySleeping);
        EXPECT_EQ(pThread->cRefs, cRefs);

        /* A dead magic, or no reference left (a record being destroyed): nothing is marked, nothing counted. */
        for (bool const fDead : { true, false })
        {
            SCOPED_TRACE(fDead ? "dead magic" : "no references");
            if (fDead)
                pThread->u32Magic = RTTHREADINT_MAGIC_DEAD;
            else
                pThread->cRefs = 0;
            pThread->enmState = RTTHREADSTATE_RUNNING;
            pThread->fReallySleeping = false;
            RTThreadBlocking(Case.hThread, RTTHREADSTATE_MUTEX, true);
            EXPECT_EQ(pThread->enmState, RTTHREADSTATE_RUNNING);
            EXPECT_FALSE(pThread->fReallySleeping);
            pThread->enmState = RTTHREADSTATE_MUTEX;
            pThread->fReallySleeping = true;
            RTThreadUnblocked(Case.hThread, RTTHREADSTATE_MUTEX);
            EXPECT_EQ(pThread->enmState, RTTHREADSTATE_MUTEX);
            EXPECT_TRUE(pThread->fReallySleeping);
            // With the dead magic the real count must be untouched, and with the count forced to 0
            // it must still be 0: a temporary reference may not be taken in either case.
            EXPECT_EQ(pThread->cRefs, fDead ? cRefs : 0u);
            // Both fields are restored whichever one was spoiled. The next round needs a valid
            // record, and so do the other thread's wake-up and the final wait on its handle.
            pThread->u32Magic = RTTHREADINT_MAGIC;
            pThread->cRefs = cRefs;
        }

        // Has to happen before hGo is signalled. The waking thread unblocks with EVENT_MULTI, and
        // that only takes effect if its record shows the same state again.
        pThread->enmState = enmSaved;
        pThread->fReallySleeping = fSavedSleeping;
    }

    RTSemEventMultiSignal(hGo);
    int rc = VERR_IPE_UNINITIALIZED_STATUS;
    EXPECT_EQ(RTThreadWait(hOther, 10000, &rc), VINF_SUCCESS);
    EXPECT_EQ(rc, VINF_SUCCESS);
    RTSemEventMultiDestroy(hGo);
}

namespace {
struct CRITSECTWAIT
{
    RTCRITSECT  CritSect;
    RTTHREAD    hWaiter;
};

// Leaves the section only if it was entered, and returns the enter status as the exit code so that
// the test can see whether the blocked entry finally succeeded.
DECLCALLBACK(int) enterCritSect(RTTHREAD hSelf, void *pvUser)
{
    RT_NOREF(hSelf);
    CRITSECTWAIT *pWait = (CRITSECTWAIT *)pvUser;
    int rc = RTCritSectEnter(&pWait->CritSect);
    if (RT_SUCCESS(rc))
        RTCritSectLeave(&pWait->CritSect);
    return rc;
}
} // namespace

TEST(ThreadRecord, LocksMarkTheWaitingThread)
{
    initLayer();
    CRITSECTWAIT Wait;
    ASSERT_EQ(RTCritSectInit(&Wait.CritSect), VINF_SUCCESS);
    // The section is owned before the thread is created, so the thread is sure to find it taken
    // and has to block until the leave below.
    ASSERT_EQ(RTCritSectEnter(&Wait.CritSect), VINF_SUCCESS);
    RTTHREAD hThread = NIL_RTTHREAD;
    ASSERT_EQ(RTThreadCreate(&hThread, enterCritSect, &Wait, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE,
                             "critsect"), VINF_SUCCESS);
    uint64_t const msDeadline = RTTimeMilliTS() + 10000;
    while (RTThreadGetState(hThread) != RTTHREADSTATE_CRITSECT && RTTimeMilliTS() < msDeadline)
        RTThreadSleep(1);
    EXPECT_EQ(RTThreadGetState(hThread), RTTHREADSTATE_CRITSECT);
    EXPECT_EQ(RTThreadGetReallySleeping(hThread), RTTHREADSTATE_RUNNING);     /* critical sections don't set it */
    RTCritSectLeave(&Wait.CritSect);
    int rc = VERR_IPE_UNINITIALIZED_STATUS;
    EXPECT_EQ(RTThreadWait(hThread, RT_INDEFINITE_WAIT, &rc), VINF_SUCCESS);
    EXPECT_EQ(rc, VINF_SUCCESS);
    // The section lives on this stack and the thread uses it until its function returns, so it's
    // deleted only after the thread has been waited for.
    RTCritSectDelete(&Wait.CritSect);
}

TEST(ThreadRecord, UserEvent)
{
    initLayer();
    RTTHREAD hSelf = RTThreadSelf();
    // A timeout of 0 only polls. This expects the main thread's event to be unsignalled at the
    // start, which is also why the test resets the event before it ends.
    EXPECT_EQ(RTThreadUserWait(hSelf, 0), VERR_TIMEOUT);
    EXPECT_EQ(RTThreadUserWaitNoResume(hSelf, 10), VERR_TIMEOUT);
    EXPECT_EQ(RTThreadUserSignal(hSelf), VINF_SUCCESS);
    EXPECT_EQ(RTThreadUserWait(hSelf, 0), VINF_SUCCESS);
    EXPECT_EQ(RTThreadUserWaitNoResume(hSelf, 0), VINF_SUCCESS);     /* manual reset: stays signalled */
    EXPECT_EQ(RTThreadUserReset(hSelf), VINF_SUCCESS);
    EXPECT_EQ(RTThreadUserWait(hSelf, 0), VERR_TIMEOUT);
}


/*
 * Adoption of foreign threads.
 */

TEST(ThreadAdopt, GeneratedNamesCountInHex)
{
    // The number in a generated name counts adoptions over the whole process. A fresh process
    // makes it start at 1, whatever the other tests have adopted; the expected names also show
    // that adopting the main thread uses up no number.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT({
        initLayer();
        bool fOk = true;
        for (int i = 1; i <= 10; i++)
            runRawThread([&] {
                RTTHREAD hThread = NIL_RTTHREAD;
                // Odd rounds pass a null name and even ones an empty name, which must both lead to
                // a generated one. Round 10 takes the automatic path, which gives the default
                // type, and is the first to tell hex from decimal: "ALIEN-A", not "ALIEN-10".
                int rc = i == 10 ? (hThread = RTThreadSelfAutoAdopt(), VINF_SUCCESS)
                                 : RTThreadAdopt(RTTHREADTYPE_IO, 0, i % 2 ? nullptr : "", &hThread);
                char szExpect[16];
                snprintf(szExpect, sizeof(szExpect), "ALIEN-%X", i);
                fOk = fOk && rc == VINF_SUCCESS && hThread && strcmp(RTThreadGetName(hThread), szExpect) == 0
                   && RTThreadGetType(hThread) == (i == 10 ? RTTHREADTYPE_DEFAULT : RTTHREADTYPE_IO);
            });
        exit(fOk ? 0 : 1);
    }, ::testing::ExitedWithCode(0), "");
}

TEST(ThreadAdopt, RecordEndsWhenTheRawThreadExits)
{
    initLayer();
    PRTTHREADINT pKept = nullptr;
    RTNATIVETHREAD hNative = NIL_RTNATIVETHREAD;
    runRawThread([&] {
        RTTHREAD hThread = NIL_RTTHREAD;
        // The name has 19 characters. Adoption shortens an overlong name, where RTThreadCreate
        // would refuse it. If this assertion fails it ends only the lambda, so the null check
        // after the join catches that case.
        ASSERT_EQ(RTThreadAdopt(RTTHREADTYPE_DEFAULT, 0, "0123456789abcdefXYZ", &hThread), VINF_SUCCESS);
        EXPECT_STREQ(RTThreadGetName(hThread), "0123456789abcde");   /* cut to 15 */
        EXPECT_EQ(RTThreadSelf(), hThread);
        EXPECT_TRUE(RTThreadIsSelfAlive());
        EXPECT_FALSE(RTThreadIsMain(hThread));
        hNative = RTThreadNativeSelf();
        EXPECT_EQ(RTThreadFromNative(hNative), hThread);
        EXPECT_EQ(hThread->fIntFlags & RTTHREADINT_FLAGS_ALIEN, RTTHREADINT_FLAGS_ALIEN);
        // An adopted thread has no native handle in its record, just this marker. The process
        // priority test below depends on that.
        EXPECT_EQ(hThread->hThread, -1);
        RTTHREAD hAgain = NIL_RTTHREAD;
        EXPECT_EQ(RTThreadAdopt(RTTHREADTYPE_IO, 0, "again", &hAgain), VINF_SUCCESS);
        EXPECT_EQ(hAgain, hThread);
        // Must be taken while the thread is still alive, since its end drops the thread's own
        // reference and would otherwise free the record before it can be inspected.
        pKept = rtThreadRetainValid(hThread);
    });
    ASSERT_NE(pKept, nullptr);
    // By now the detach has run: the record is terminated, out of the registry, with its event
    // signalled. Its exit code is VINF_SUCCESS because there was no runtime thread function to
    // return one.
    EXPECT_EQ(RTThreadGetState(pKept), RTTHREADSTATE_TERMINATED);
    EXPECT_EQ(RTThreadFromNative(hNative), NIL_RTTHREAD);
    EXPECT_EQ(RTSemEventMultiWait(pKept->EventTerminated, 0), VINF_SUCCESS);
    EXPECT_EQ(pKept->rc, VINF_SUCCESS);
    EXPECT_EQ(rtThreadRecordRelease(pKept), 0u);
}

TEST(ThreadAdopt, StaleRecordOfTheSameIdIsReplaced)
{
    initLayer();
    runRawThread([] {
        /* A record left registered under this thread's id, as when a dead thread's id comes back. */
        RTTHREAD hStale = NIL_RTTHREAD;
        ASSERT_EQ(RTThreadAdopt(RTTHREADTYPE_DEFAULT, 0, "stale", &hStale), VINF_SUCCESS);
        PRTTHREADINT pKept = rtThreadRetainValid(hStale);
        ASSERT_EQ(pKept, hStale);
        // One reference belongs to the thread and one to this test. An adopted thread can't be
        // waitable, so there is no third one for a waiter.
        EXPECT_EQ(pKept->cRefs, 2u);
        rtThreadNativeClose(pKept);                     /* the slot forgets it; the registry does not */
        ASSERT_EQ(RTThreadSelf(), NIL_RTTHREAD);
        EXPECT_EQ(RTThreadFromNative(RTThreadNativeSelf()), hStale);

        RTTHREAD hNew = NIL_RTTHREAD;
        // The thread's slot is empty while the registry still maps its id to the old record, so
        // adoption can't return that record and has to put a new one in its place.
        ASSERT_EQ(RTThreadAdopt(RTTHREADTYPE_DEFAULT, 0, "new", &hNew), VINF_SUCCESS);
        EXPECT_NE(hNew, hStale);
        EXPECT_EQ(RTThreadFromNative(RTThreadNativeSelf()), hNew);
        /* The stale record left the registry and lost its thread's reference; ours keeps it. */
        EXPECT_EQ(pKept->fIntFlags & RTTHREADINT_FLAGS_IN_TREE, 0u);
        EXPECT_EQ(pKept->cRefs, 1u);
        EXPECT_EQ(rtThreadRecordRelease(pKept), 0u);
        EXPECT_EQ(RTThreadSelf(), hNew);
    });
}

TEST(ThreadAdopt, ArgumentChecks)
{
    initLayer();
    runRawThread([] {
        // Starts as a value that is no valid handle, so the NIL expected at the end must have been
        // stored by the library.
        RTTHREAD hThread = (RTTHREAD)(uintptr_t)0x1000;
        // The waitable flag is refused for adoption: the runtime didn't start this thread, so
        // there is no creator who would collect its exit code.
        EXPECT_EQ(RTThreadAdopt(RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE, "w", &hThread), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTThreadAdopt(RTTHREADTYPE_DEFAULT, 0, (const char *)(uintptr_t)8, &hThread), VERR_INVALID_POINTER);
        EXPECT_EQ(RTThreadAdopt(RTTHREADTYPE_DEFAULT, 0, "p", (PRTTHREAD)(uintptr_t)8), VERR_INVALID_POINTER);
        EXPECT_EQ(RTThreadSelf(), NIL_RTTHREAD);
        // This failure comes after the arguments have been accepted, when the new record is to be
        // tied to the thread. The out handle must be NIL and the thread must still be unknown, as
        // if no adoption had been tried.
        platFaultInject("TlsSetValue", ERROR_NOT_ENOUGH_MEMORY, 1);
        EXPECT_EQ(RTThreadAdopt(RTTHREADTYPE_DEFAULT, 0, "no-tls", &hThread), VERR_FAILED_TO_SET_SELF_TLS);
        EXPECT_EQ(hThread, NIL_RTTHREAD);
        EXPECT_EQ(RTThreadSelf(), NIL_RTTHREAD);
        platFaultReset();
    });
}

TEST(ThreadAdopt, ProcessPriorityNeedsEveryThreadsHandle)
{
    initLayer();
    /* From the main thread only records with handles, or the caller's own, can be changed. */
    EXPECT_EQ(rtThreadApplyProcPriority(3), VINF_SUCCESS);
    EXPECT_EQ(g_enmProcessPriority, 3u);

    // Two manual reset events hold the raw thread between its adoption and its exit. The first
    // makes sure that it is registered before the priority is changed, the second keeps it
    // registered until the checks are done.
    HANDLE hAdopted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE hGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    RTTHREAD hRaw = NIL_RTTHREAD;
    std::thread Raw([&] {
        RTThreadAdopt(RTTHREADTYPE_DEFAULT, 0, "raw", &hRaw);
        SetEvent(hAdopted);
        WaitForSingleObject(hGo, 10000);
    });
    WaitForSingleObject(hAdopted, 10000);
    EXPECT_EQ(rtThreadApplyProcPriority(5), VERR_INVALID_HANDLE);       /* the adopted thread has none */
    // The level is recorded only when the change works for all threads, so the failed attempt must
    // leave the 3 set before.
    EXPECT_EQ(g_enmProcessPriority, 3u);
    /* Nor can its type change from here: the failed priority change leaves the type as it was. */
    EXPECT_EQ(RTThreadSetType(hRaw, RTTHREADTYPE_IO), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTThreadGetType(hRaw), RTTHREADTYPE_DEFAULT);
    SetEvent(hGo);
    Raw.join();
    // The raw thread's end took its record out of the registry, so nothing without a handle stands
    // in the way and the same kind of call succeeds again.
    EXPECT_EQ(rtThreadApplyProcPriority(1), VINF_SUCCESS);
    EXPECT_EQ(g_enmProcessPriority, 1u);
    CloseHandle(hAdopted);
    CloseHandle(hGo);
}

namespace {
// Carries a two-step handshake: the thread signals hStarted and waits for hGo, and the test names
// the threads in between. szSeen needs no lock because the test reads it only after the thread has
// ended.
struct NAMECHECK
{
    RTSEMEVENTMULTI hStarted;
    RTSEMEVENTMULTI hGo;
    char            szSeen[32];
};

DECLCALLBACK(int) reportPthreadName(RTTHREAD hSelf, void *pvUser)
{
    RT_NOREF(hSelf);
    NAMECHECK *pCheck = (NAMECHECK *)pvUser;
    RTSemEventMultiSignal(pCheck->hStarted);        /* running and registered */
    int rc = RTSemEventMultiWait(pCheck->hGo, 10000);
    // Read after hGo, so it shows the name as it is once RTThreadNameThreads has run. The system
    // call needs room for 16 bytes including the terminator, which the 32-byte buffer has.
    pthread_getname_np(pthread_self(), pCheck->szSeen, sizeof(pCheck->szSeen));
    return rc;
}
} // namespace

TEST(ThreadRegistry, NameThreadsNamesEveryRegisteredThread)
{
    initLayer();
    NAMECHECK Check = {};
    ASSERT_EQ(RTSemEventMultiCreate(&Check.hStarted), VINF_SUCCESS);
    ASSERT_EQ(RTSemEventMultiCreate(&Check.hGo), VINF_SUCCESS);
    RTTHREAD hThread = NIL_RTTHREAD;
    ASSERT_EQ(RTThreadCreate(&hThread, reportPthreadName, &Check, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE,
                             "DbgNamed"), VINF_SUCCESS);
    ASSERT_EQ(RTSemEventMultiWait(Check.hStarted, 10000), VINF_SUCCESS);
    EXPECT_EQ(RTThreadNameThreads(), VINF_SUCCESS);
    RTSemEventMultiSignal(Check.hGo);
    EXPECT_EQ(RTThreadWait(hThread, RT_INDEFINITE_WAIT, nullptr), VINF_SUCCESS);
    EXPECT_STREQ(Check.szSeen, "DbgNamed");
    RTSemEventMultiDestroy(Check.hStarted);
    RTSemEventMultiDestroy(Check.hGo);
}

namespace {
std::atomic<int> g_cRegistryMismatches{0};

// Runs on each created thread and compares three ways of finding its record: the thread's own
// slot, the lookup by native id, and the state. Mismatches go to an atomic counter because many
// threads run this at the same time.
DECLCALLBACK(int) checkRegistry(RTTHREAD hSelf, void *pvUser)
{
    if (   RTThreadSelf() != hSelf
        || RTThreadFromNative(RTThreadNativeSelf()) != hSelf
        || RTThreadGetState(hSelf) != RTTHREADSTATE_RUNNING)
        g_cRegistryMismatches++;
    /* Some threads create a child of their own. */
    if ((uintptr_t)pvUser % 4 == 0)
    {
        // The child is given 1, and 1 % 4 isn't 0, so it creates no child of its own and the
        // nesting stops after one level.
        RTTHREAD hChild = NIL_RTTHREAD;
        if (RT_SUCCESS(RTThreadCreate(&hChild, checkRegistry, (void *)1, 0, RTTHREADTYPE_DEFAULT,
                                      RTTHREADFLAGS_WAITABLE, "child")))
            RTThreadWait(hChild, RT_INDEFINITE_WAIT, nullptr);
        else
            g_cRegistryMismatches++;
    }
    return (int)(uintptr_t)pvUser;
}
} // namespace

TEST(ThreadRegistry, ManyThreadsComeAndGoAtOnce)
{
    initLayer();
    // 8 * 40 = 320 threads are created directly. As 1000 is divisible by 4, a value is divisible
    // by 4 exactly when i is, so each creator has 10 threads with a child: 80 more, 400 in total.
    constexpr unsigned cCreators = 8, cPerCreator = 40;
    std::atomic<int> cBadExits{0};
    std::vector<std::thread> aCreators;
    for (unsigned iCreator = 0; iCreator < cCreators; iCreator++)
        aCreators.emplace_back([&, iCreator] {
            /* Half the creators are foreign threads the runtime adopts first. */
            if (iCreator % 2)
                RTThreadSelfAutoAdopt();
            for (unsigned i = 0; i < cPerCreator; i++)
            {
                RTTHREAD hThread = NIL_RTTHREAD;
                // Unique for each thread, because i stays below 1000: creator 3 with i = 12 gives
                // 3012. An exit code delivered to the wrong waiter would therefore be noticed.
                uintptr_t const uValue = iCreator * 1000 + i;
                // Every third thread, from i = 0 on, is not waitable, so records that end on their
                // own are mixed with records that a waiter releases.
                bool const fWaitable = i % 3 != 0;
                if (RT_FAILURE(RTThreadCreateF(&hThread, checkRegistry, (void *)uValue, 0, RTTHREADTYPE_DEFAULT,
                                               fWaitable ? RTTHREADFLAGS_WAITABLE : 0, "r%u-%u", iCreator, i)))
                    cBadExits++;
                else if (fWaitable)
                {
                    int rc = -1;
                    if (RTThreadWait(hThread, RT_INDEFINITE_WAIT, &rc) != VINF_SUCCESS || rc != (int)uValue)
                        cBadExits++;
                }
            }
        });
    for (auto &rCreator : aCreators)
        rCreator.join();
    EXPECT_EQ(cBadExits.load(), 0);
    EXPECT_EQ(g_cRegistryMismatches.load(), 0);
    // The main thread's entry must have survived all the inserting and removing around it.
    EXPECT_EQ(RTThreadFromNative(RTThreadNativeSelf()), RTThreadSelf());
}


/*
 * The native half.
 */

TEST(ThreadNative, PriorityTable)
{
    // Indexed by the numeric type, with values from -2 (lowest) to 2 (highest) as Win32 counts
    // them. The loop runs up to RTTHREADTYPE_END, so a new type needs an entry here or the loop
    // reads past the array.
    int const aiExpected[] = { -1, -2, -1, 0, 0, 0, 0, 0, 1, 1, 2, 2 };
    for (int iType = 0; iType < RTTHREADTYPE_END; iType++)
        EXPECT_EQ(rtThreadNativeTypeToPriority((RTTHREADTYPE)iType), aiExpected[iType]) << iType;
}

TEST(ThreadNative, ComOleBalance)
{
    // The first count includes the second: 2 COM initialisations of which 1 was OLE need one OLE
    // and one plain uninitialise. If OLE exceeds the total, as in 1/2, the counts contradict each
    // other and nothing is undone. The 1000 and 999 rows pin the limit: 999 is still balanced,
    // 1000 is not.
    struct { uint32_t cCom, cOle, cOleUninits, cCoUninits; } const aCases[] =
    {
        { 2, 1, 1, 1 }, { 1, 0, 0, 1 }, { 3, 3, 3, 0 }, { 0, 0, 0, 0 }, { 1, 2, 0, 0 },
        { 1000, 1, 0, 0 }, { 999, 999, 999, 0 }, { 5, 1000, 0, 0 },
    };
    for (auto const &Case : aCases)
    {
        // Preset to 99 so that the rows expecting 0 prove that both results are written even when
        // there is nothing to undo.
        uint32_t cOle = 99, cCo = 99;
        rtThreadNativeComOleBalanceCalls(Case.cCom, Case.cOle, &cOle, &cCo);
        EXPECT_EQ(cOle, Case.cOleUninits) << Case.cCom << "/" << Case.cOle;
        EXPECT_EQ(cCo, Case.cCoUninits) << Case.cCom << "/" << Case.cOle;
    }
}

TEST(ThreadNative, SleepYieldAndTimes)
{
    uint64_t const msStart = RTTimeMilliTS();
    EXPECT_EQ(RTThreadSleep(20), VINF_SUCCESS);
    EXPECT_GE(RTTimeMilliTS() - msStart, 19u);
    EXPECT_EQ(RTThreadSleepNoLog(0), VINF_SUCCESS);
    (void)RTThreadYield();

    uint64_t cMsKernel = 0, cMsUser = 0;
    /* Spend 60 ms of this thread's own processor time, however loaded the machine is. */
    volatile uint64_t uSink = 0;
    struct timespec Start, Now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Start);
    do
    {
        // The sink is volatile, so the additions can't be optimised away and the loop really uses
        // processor time between two clock readings.
        for (int i = 0; i < 100000; i++)
            uSink = uSink + 1;
        // The nanosecond part of the difference may be negative and still work out: from 1.990 s
        // to 2.050 s gives 1 * 1000 - 940 = 60 ms, which ends the loop.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
    } while ((Now.tv_sec - Start.tv_sec) * 1000 + (Now.tv_nsec - Start.tv_nsec) / 1000000 < 60);
    ASSERT_EQ(RTThreadGetExecutionTimeMilli(&cMsKernel, &cMsUser), VINF_SUCCESS);
    // The split between kernel and user time isn't under the test's control, so the sum is
    // checked. Asking for 40 of the 60 ms leaves room for coarser accounting.
    EXPECT_GE(cMsKernel + cMsUser, 40u);
}

// Reads the calling thread's mask straight from the system, so the affinity tests don't check the
// library against itself. Bit n stands for CPU n, and CPUs from 64 up are ignored.
static uint64_t callerAffinity()
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    sched_getaffinity(0, sizeof(Set), &Set);
    uint64_t fMask = 0;
    for (unsigned i = 0; i < 64; i++)
        if (CPU_ISSET(i, &Set))
            fMask |= UINT64_C(1) << i;
    return fMask;
}

TEST(ThreadNative, Affinity)
{
    // Runs on a thread of its own so that pinning ends with that thread and doesn't restrict the
    // main thread for the other tests.
    std::thread Worker([] {
        RTCPUSET Set;
        ASSERT_EQ(RTThreadGetAffinity(&Set), VINF_SUCCESS);
        uint64_t const fAll = callerAffinity();
        EXPECT_EQ(Set.bmSet[0], fAll);
        EXPECT_EQ(Set.bmSet[1] | Set.bmSet[2] | Set.bmSet[3], 0u);

        // The lowest permitted CPU, because pinning to a forbidden one would fail: a mask of
        // binary 1100 gives 2, and the expected mask is then 1 << 2 = 4. The builtin is undefined
        // for 0, so the mask must have a bit set.
        RTCPUID const idFirst = (RTCPUID)__builtin_ctzll(fAll);
        EXPECT_EQ(RTThreadSetAffinityToCpu(idFirst), VINF_SUCCESS);
        EXPECT_EQ(callerAffinity(), UINT64_C(1) << idFirst);
        ASSERT_EQ(RTThreadGetAffinity(&Set), VINF_SUCCESS);
        EXPECT_EQ(Set.bmSet[0], UINT64_C(1) << idFirst);
        // NIL stands for no particular CPU and brings back the full mask the thread started with.
        EXPECT_EQ(RTThreadSetAffinityToCpu(NIL_RTCPUID), VINF_SUCCESS);
        EXPECT_EQ(callerAffinity(), fAll);

        // 64 is the first CPU that no longer fits a 64-bit mask. It must be refused as not found
        // and not be shifted into some other CPU's bit.
        EXPECT_EQ(RTThreadSetAffinityToCpu(64), VERR_CPU_NOT_FOUND);
        EXPECT_EQ(RTThreadSetAffinityToCpu(1000), VERR_CPU_NOT_FOUND);
        RTCpuSetEmpty(&Set);
        // An empty set would leave the thread nowhere to run and is refused, while a null set
        // means all CPUs. The mask check that follows also shows that the refused calls changed
        // nothing.
        EXPECT_EQ(RTThreadSetAffinity(&Set), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTThreadSetAffinity(nullptr), VINF_SUCCESS);
        EXPECT_EQ(callerAffinity(), fAll);
    });
    Worker.join();
}


TEST(ThreadNative, Win32FailuresAreConverted)
{
    std::thread Worker([] {
        RTCPUSET Set;
        uint64_t cMsKernel = 0, cMsUser = 0;
        // Each row names the Win32 function to fail and a call that goes through it.
        // RTThreadGetAffinity appears twice because it uses two of them, including
        // SetThreadAffinityMask: Win32 has no plain query for a thread's mask, but setting one
        // returns the old one.
        struct { const char *pszFunction; int (*pfnCall)(RTCPUSET *pSet, uint64_t *pcMsKernel, uint64_t *pcMsUser); }
        const aCases[] =
        {
            { "GetProcessAffinityMask", [](RTCPUSET *pSet, uint64_t *, uint64_t *) { return RTThreadGetAffinity(pSet); } },
            { "SetThreadAffinityMask",  [](RTCPUSET *pSet, uint64_t *, uint64_t *) { return RTThreadGetAffinity(pSet); } },
            { "SetThreadAffinityMask",  [](RTCPUSET *, uint64_t *, uint64_t *) { return RTThreadSetAffinity(nullptr); } },
            { "GetThreadTimes",         [](RTCPUSET *, uint64_t *pcMsKernel, uint64_t *pcMsUser)
                                        { return RTThreadGetExecutionTimeMilli(pcMsKernel, pcMsUser); } },
        };
        // Kept for the comparison after the loop: a call that fails partway, even one that sets
        // the mask just to read it, must leave the thread's affinity as it was.
        uint64_t const fBefore = callerAffinity();
        for (auto const &Case : aCases)
        {
            platFaultInject(Case.pszFunction, ERROR_ACCESS_DENIED, 1);
            EXPECT_EQ(Case.pfnCall(&Set, &cMsKernel, &cMsUser), VERR_ACCESS_DENIED) << Case.pszFunction;
            platFaultReset();
        }
        EXPECT_EQ(callerAffinity(), fBefore);
    });
    Worker.join();
}


/*
 * Thread-local storage.
 */

TEST(ThreadTls, AllocFreeGetSet)
{
    RTTLS iTls = RTTlsAlloc();
    ASSERT_NE(iTls, NIL_RTTLS);
    // Starts as non-null, so the null read back from the fresh index must have been stored by the
    // call.
    void *pv = (void *)1;
    EXPECT_EQ(RTTlsGetEx(iTls, &pv), VINF_SUCCESS);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(RTTlsSet(iTls, (void *)0x42), VINF_SUCCESS);
    EXPECT_EQ(RTTlsGet(iTls), (void *)0x42);
    EXPECT_EQ(RTTlsGetEx(iTls, &pv), VINF_SUCCESS);
    EXPECT_EQ(pv, (void *)0x42);
    EXPECT_EQ(RTTlsFree(iTls), VINF_SUCCESS);
    EXPECT_EQ(RTTlsFree(iTls), VERR_INVALID_PARAMETER);
    // A failed read still writes its out parameter: pv held 0x42 and must be null afterwards, so a
    // caller who ignores the status doesn't go on with an old value.
    EXPECT_EQ(RTTlsGetEx(iTls, &pv), VERR_INVALID_PARAMETER);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(RTTlsSet(iTls, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTTlsFree(NIL_RTTLS), VINF_SUCCESS);

    /* A destructor is not supported and allocates nothing: the next index is the same one. */
    RTTLS iFirst = NIL_RTTLS;
    EXPECT_EQ(RTTlsAllocEx(&iFirst, [](void *) {}), VERR_NOT_SUPPORTED);
    EXPECT_EQ(iFirst, NIL_RTTLS);
    ASSERT_EQ(RTTlsAllocEx(&iFirst, nullptr), VINF_SUCCESS);
    RTTLS const iSecond = RTTlsAlloc();
    // The two indexes are neighbours only if the refused call took none in between. This also
    // needs no other thread to allocate or free an index at this moment.
    EXPECT_EQ(iSecond, iFirst + 1);
    EXPECT_EQ(RTTlsFree(iSecond), VINF_SUCCESS);
    EXPECT_EQ(RTTlsFree(iFirst), VINF_SUCCESS);
}

TEST(ThreadTls, IsolatedAcrossManyRuntimeThreads)
{
    initLayer();
    RTTLS const iTls = RTTlsAlloc();
    ASSERT_NE(iTls, NIL_RTTLS);
    constexpr unsigned cThreads = 32;
    // Static, because the worker lambda must capture nothing to convert to a plain thread function
    // pointer. The values are set again on entry, so a repeated run in the same process doesn't
    // start with old counts.
    static std::atomic<unsigned> s_cReady;
    static std::atomic<int>      s_cMismatches;
    static RTTLS                 s_iTls;
    s_cReady = 0;
    s_cMismatches = 0;
    s_iTls = iTls;
    auto pfnWorker = [](RTTHREAD hSelf, void *pvUser) -> int {
        RT_NOREF(hSelf);
        RTTlsSet(s_iTls, pvUser);
        s_cReady++;
        // Holds each thread until all 32 have stored their value. If they ran one after the other,
        // an index that was wrongly shared between threads could still read back correctly.
        while (s_cReady.load() < cThreads)
            RTThreadYield();
        for (int i = 0; i < 2000; i++)
            if (RTTlsGet(s_iTls) != pvUser)
                s_cMismatches++;
        return VINF_SUCCESS;
    };
    std::vector<RTTHREAD> ahThreads(cThreads);
    // The threads get 1 to 32 and not 0 to 31, because 0 would be a null pointer, which is also
    // what a thread that stored nothing reads.
    for (unsigned i = 0; i < cThreads; i++)
        ASSERT_EQ(RTThreadCreateF(&ahThreads[i], pfnWorker, (void *)(uintptr_t)(i + 1), 0, RTTHREADTYPE_DEFAULT,
                                  RTTHREADFLAGS_WAITABLE, "tls%u", i), VINF_SUCCESS);
    for (RTTHREAD hThread : ahThreads)
        EXPECT_EQ(RTThreadWait(hThread, RT_INDEFINITE_WAIT, nullptr), VINF_SUCCESS);
    EXPECT_EQ(s_cMismatches.load(), 0);
    // This thread stored nothing under the index, so a value here would have leaked from one of
    // the workers.
    EXPECT_EQ(RTTlsGet(iTls), nullptr);
    // Freed only after all workers have been waited for, since they read the index until they
    // return.
    RTTlsFree(iTls);
}
