/*
 * Tests of the lock validator's deadlock detection with real threads: each
 * waiting thread is marked by a blocking check and then parked, and the
 * last thread's check must find (or rule out) the cycle.
 */
#include "lv_common.h"

#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace {
// An exclusive lock record with no real lock behind it. The tests say who owns it and who waits
// for it through validator calls alone, so a cycle can be built without any thread truly hanging
// on a lock. The object's own address serves as the lock handle.
struct Excl
{
    RTLOCKVALRECEXCL Rec;
    explicit Excl(const char *pszName, RTLOCKVALCLASS hClass = NIL_RTLOCKVALCLASS)
    {
        RTLockValidatorRecExclInit(&Rec, hClass, RTLOCKVAL_SUB_CLASS_NONE, this, true, "%s", pszName);
    }
    ~Excl() { RTLockValidatorRecExclDelete(&Rec); }
};

// The write and read records of one read-write lock. Both carry the same handle and are tied as
// siblings, which lets a check on the write side see that the caller already owns the read side.
struct RwPair
{
    RTLOCKVALRECEXCL Write;
    RTLOCKVALRECSHRD Read;
    explicit RwPair(const char *pszName)
    {
        RTLockValidatorRecExclInit(&Write, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUB_CLASS_NONE, this, true, "%s-w", pszName);
        RTLockValidatorRecSharedInit(&Read, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUB_CLASS_NONE, this, false, true, "%s-r",
                                     pszName);
        EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecMakeSiblings((PRTLOCKVALRECCORE)&Write, (PRTLOCKVALRECCORE)&Read));
    }
    ~RwPair()
    {
        RTLockValidatorRecExclDelete(&Write);
        RTLockValidatorRecSharedDelete(&Read);
    }
};

// Runs the blocking check for the calling thread without ever blocking. A check that succeeds
// leaves the thread marked as waiting, so the mark is taken off at once and the next check starts
// from a running thread. After a refusal there is no mark to undo.
int checkExcl(PRTLOCKVALRECEXCL pRec, RTMSINTERVAL cMillies = RT_INDEFINITE_WAIT)
{
    RTTHREAD hSelf = RTThreadSelf();
    int rc = RTLockValidatorRecExclCheckBlocking(pRec, hSelf, NULL, true, cMillies, RTTHREADSTATE_MUTEX, true);
    if (RT_SUCCESS(rc))
        RTThreadUnblocked(hSelf, RTTHREADSTATE_MUTEX);
    return rc;
}
}

TEST_F(LockValTest, DeadlockTwoThreads)
{
    Excl X("X"), Y("Y"), W("W");
    RTTHREAD hSelf = RTThreadSelf();
    // Y needs its owner before A starts waiting for it. This thread is still running then, so A's
    // own check finds no cycle and succeeds; the cycle closes when this thread asks for X: X is
    // held by A, A waits for Y, Y is held here. That makes two chain entries.
    RTLockValidatorRecExclSetOwner(&Y.Rec, hSelf, NULL, true);
    LvWaiter A;
    // A holds W as well as X because the lock stack of an owner is expected in the report when it
    // has at least two entries.
    A.start({ &W.Rec, &X.Rec }, &Y.Rec, NULL, RT_INDEFINITE_WAIT, "lvA");
    ASSERT_EQ(VINF_SUCCESS, A.m_rcCheck);

    lvClearMsgs();
    RTLOCKVALSRCPOS Pos = { "dd.cpp", "twoThreads", 0, 9 };
    EXPECT_EQ(VERR_SEM_LV_DEADLOCK, RTLockValidatorRecExclCheckBlocking(&X.Rec, hSelf, &Pos, true, RT_INDEFINITE_WAIT,
                                                                        RTTHREADSTATE_MUTEX, true));
    // A refused check must leave the thread running and with no record noted as waited for, since
    // the caller will not go on to block.
    EXPECT_EQ(RTTHREADSTATE_RUNNING, RTThreadGetState(hSelf));
    EXPECT_EQ(nullptr, hSelf->LockValidator.pRec);
    std::string str = lvMsg2();
    EXPECT_EQ(0u, str.find("Detected deadlock!  [thrd=")) << str;
    EXPECT_TRUE(lvContains(str, "---- start of deadlock chain - 2 entries ----\n")) << str;
    EXPECT_TRUE(lvContains(str, "#00: ")) << str;
    EXPECT_TRUE(lvContains(str, "#01: ")) << str;
    EXPECT_TRUE(lvContains(str, "---- end of deadlock chain ----\n")) << str;
    /* The stack of an owner with at least two entries, indented by 5, its record marked. */
    EXPECT_TRUE(lvContains(str, " lvA - 2 entries ----\n     #00: ")) << str;
    EXPECT_TRUE(lvContains(str, " X own=lvA r=1 cls=<nil-class>/none pos={<null>(0) <null> 0000000000000000} [x] (*)\n"))
        << str;
    EXPECT_TRUE(lvContains(str, "     ---- end of lock stack ----\n")) << str;
    EXPECT_FALSE(lvContains(str, "Lock: ")) << str;   /* the waited-on record is the chain's first */
    A.finish();
    RTLockValidatorRecExclReleaseOwner(&Y.Rec, true);
}

TEST_F(LockValTest, DeadlockThreeThreads)
{
    Excl X("X"), Y("Y"), Z("Z");
    RTTHREAD hSelf = RTThreadSelf();
    RTLockValidatorRecExclSetOwner(&Z.Rec, hSelf, NULL, true);
    LvWaiter B, A;
    // The chain is built from its far end: B holds Y and waits for Z, then A holds X and waits for
    // Y, which by now has an owner. Asking for X then leads through A and B back to this thread,
    // three entries.
    B.start({ &Y.Rec }, &Z.Rec, NULL, RT_INDEFINITE_WAIT, "lvB");
    A.start({ &X.Rec }, &Y.Rec, NULL, RT_INDEFINITE_WAIT, "lvA");
    ASSERT_EQ(VINF_SUCCESS, B.m_rcCheck);
    ASSERT_EQ(VINF_SUCCESS, A.m_rcCheck);
    lvClearMsgs();
    EXPECT_EQ(VERR_SEM_LV_DEADLOCK, checkExcl(&X.Rec));
    EXPECT_TRUE(lvContains(lvMsg2(), "- 3 entries ----\n")) << lvMsg2();
    /* With the class's minimum wait above the wait, no detection. */
    RTLOCKVALCLASS hSlow = lvMakeClass("slow", true, true, false, 5000 /*cMsMinDeadlock*/);
    // Assigning hClass below takes no reference by itself, so one is taken by hand for the record.
    // The release at the end of the test drops just one.
    RTLockValidatorClassRetain(hSlow);
    X.Rec.hClass = hSlow;
    EXPECT_EQ(VINF_SUCCESS, checkExcl(&X.Rec, 100));
    // The limit is inclusive: a wait of 100 ms is below the 5000 ms minimum and skips the search,
    // while a wait of exactly 5000 ms is searched.
    EXPECT_EQ(VERR_SEM_LV_DEADLOCK, checkExcl(&X.Rec, 5000));
    A.finish();
    B.finish();
    RTLockValidatorRecExclReleaseOwner(&Z.Rec, true);
    RTLockValidatorClassRelease(hSlow);
}

// A reader that asks for the write side of the same lock would wait for itself, so the chain has a
// single entry and a status of its own. Once the read ownership is gone, the same request passes.
TEST_F(LockValTest, DeadlockIllegalUpgrade)
{
    RwPair Rw("rw");
    RTTHREAD hSelf = RTThreadSelf();
    RTLockValidatorRecSharedAddOwner(&Rw.Read, hSelf, NULL);
    lvClearMsgs();
    EXPECT_EQ(VERR_SEM_LV_ILLEGAL_UPGRADE, checkExcl(&Rw.Write));
    std::string str = lvMsg2();
    EXPECT_EQ(0u, str.find("Illegal lock upgrade!  [thrd=")) << str;
    EXPECT_TRUE(lvContains(str, "- 1 entries ----\n")) << str;
    RTLockValidatorRecSharedRemoveOwner(&Rw.Read, hSelf);
    EXPECT_EQ(VINF_SUCCESS, checkExcl(&Rw.Write));
}

TEST_F(LockValTest, DeadlockSharedSideOfFreePair)
{
    /* Another thread reads, nobody writes: waiting to read is no deadlock. */
    RwPair Rw("free");
    LvThread Reader;
    LvGate Ready, Go;
    Reader.start([&](RTTHREAD hSelf)
    {
        RTLockValidatorRecSharedAddOwner(&Rw.Read, hSelf, NULL);
        /* Marked as waiting somewhere else, so that it counts as blocked. */
        Excl Other("other");
        // Nobody owns Other, so this check succeeds and its mark stays on while the thread is
        // parked at Go. Ready opens after it, so the main thread's check cannot run before the
        // reader counts as blocked.
        EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckBlocking(&Other.Rec, hSelf, NULL, true, RT_INDEFINITE_WAIT,
                                                                    RTTHREADSTATE_MUTEX, true));
        Ready.open();
        Go.wait();
        // The mark is removed while Other still exists, because the wait refers to that record.
        RTThreadUnblocked(hSelf, RTTHREADSTATE_MUTEX);
        RTLockValidatorRecSharedRemoveOwner(&Rw.Read, hSelf);
    });
    Ready.wait();
    RTTHREAD hSelf = RTThreadSelf();
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecSharedCheckBlocking(&Rw.Read, hSelf, NULL, true, RT_INDEFINITE_WAIT,
                                                                  RTTHREADSTATE_RW_READ, true));
    RTThreadUnblocked(hSelf, RTTHREADSTATE_RW_READ);
    EXPECT_EQ("", lvMsg2());
    Go.open();
    Reader.join();
}

TEST_F(LockValTest, DeadlockEventOnlySignallerWaits)
{
    RTLOCKVALRECSHRD Evt;
    RTLockValidatorRecSharedInit(&Evt, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUB_CLASS_ANY, &Evt, true, true, "evt");
    RTTHREAD hSelf = RTThreadSelf();
    // For an event, the owners are the threads that may signal it. With this thread as the sole
    // signaller, its own wait could never be ended.
    RTLockValidatorRecSharedResetOwner(&Evt, hSelf, NULL);
    lvClearMsgs();
    EXPECT_EQ(VERR_SEM_LV_DEADLOCK, RTLockValidatorRecSharedCheckBlocking(&Evt, hSelf, NULL, true, RT_INDEFINITE_WAIT,
                                                                          RTTHREADSTATE_EVENT, true));
    EXPECT_EQ(0u, lvMsg2().find("Detected deadlock!")) << lvMsg2();

    /* A second signaller that runs can still signal. */
    LvThread Other;
    LvGate Ready, Go;
    Other.start([&](RTTHREAD h)
    {
        // Other joins the list and then parks with no blocking check, so the validator takes it
        // for a running thread that can still signal.
        RTLockValidatorRecSharedAddOwner(&Evt, h, NULL);
        Ready.open();
        Go.wait();
    });
    Ready.wait();
    lvClearMsgs();
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecSharedCheckBlocking(&Evt, hSelf, NULL, true, RT_INDEFINITE_WAIT,
                                                                  RTTHREADSTATE_EVENT, true));
    RTThreadUnblocked(hSelf, RTTHREADSTATE_EVENT);
    EXPECT_EQ("", lvMsg2());
    // The signaller list is emptied while Other is still parked, so no thread ends while the
    // record lists it.
    RTLockValidatorRecSharedResetOwner(&Evt, NIL_RTTHREAD, NULL);
    Go.open();
    Other.join();
    RTLockValidatorRecSharedDelete(&Evt);
}

TEST_F(LockValTest, DeadlockExistingElsewhere)
{
    /* A holds X and waits for Y, B holds Y and waits for X (their own checks
       skip detection through the class minimum); this thread then waits for X. */
    RTLOCKVALCLASS hClass = lvMakeClass("elsewhere", true, true, false, 1000 /*cMsMinDeadlock*/);
    Excl X("X", hClass), Y("Y", hClass);
    LvThread A, B;
    LvGate AOwns, BOwns, AReady, BReady, Go;
    A.start([&](RTTHREAD h)
    {
        RTLockValidatorRecExclSetOwner(&X.Rec, h, NULL, true);
        AOwns.open();
        // Each thread waits until the other owns its lock, so both checks run against a complete
        // cycle. Their 10 ms waits are below the class minimum of 1000 ms, so neither is refused.
        BOwns.wait();
        EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckBlocking(&Y.Rec, h, NULL, true, 10, RTTHREADSTATE_MUTEX, true));
        AReady.open();
        Go.wait();
        RTThreadUnblocked(h, RTTHREADSTATE_MUTEX);
        RTLockValidatorRecExclReleaseOwner(&X.Rec, true);
    }, "lvA");
    B.start([&](RTTHREAD h)
    {
        RTLockValidatorRecExclSetOwner(&Y.Rec, h, NULL, true);
        BOwns.open();
        AOwns.wait();
        EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckBlocking(&X.Rec, h, NULL, true, 10, RTTHREADSTATE_MUTEX, true));
        BReady.open();
        Go.wait();
        RTThreadUnblocked(h, RTTHREADSTATE_MUTEX);
        RTLockValidatorRecExclReleaseOwner(&Y.Rec, true);
    }, "lvB");
    AReady.wait();
    BReady.wait();
    lvClearMsgs();
    // The indefinite wait is above the class minimum, so this check does search. It goes from X to
    // A, Y, B and back to X without meeting this thread, hence a deadlock that exists already and
    // not one this wait would cause.
    EXPECT_EQ(VERR_SEM_LV_EXISTING_DEADLOCK, checkExcl(&X.Rec));
    std::string str = lvMsg2();
    EXPECT_EQ(0u, str.find("Found existing deadlock!  [thrd=")) << str;
    // The cycle has two threads but does not close at the caller, so the expected chain is as long
    // as the search stack, 32 entries, and not 2.
    EXPECT_TRUE(lvContains(str, "- 32 entries ----\n")) << str;
    Go.open();
    A.join();
    B.join();
    RTLockValidatorClassRelease(hClass);
}

namespace {
/** T1 holds L1 and waits for L2, ..., T33 holds L33 and waits for L34 (free): deeper than the search's stack. */
struct DeepChain
{
    // One more than the 32 entries of the search stack. T1's own check follows L2 to L33, which is
    // 32 owned locks and still fits; check() starts at L1 and meets 33.
    static const unsigned cThreads = 33;
    std::vector<std::unique_ptr<Excl>> vecLocks;
    std::vector<std::unique_ptr<LvWaiter>> vecWaiters;
    // The assertion below leaves only this method when it fails, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void start()
    {
        // Makes L0 to L34 so that indexes match the lock numbers. L0 is unused and L34 stays
        // without an owner, which keeps the chain from being a cycle.
        for (unsigned i = 0; i <= cThreads + 1; i++)
            vecLocks.emplace_back(new Excl("L"));
        for (unsigned i = cThreads; i >= 1; i--)
        {
            vecWaiters.emplace_back(new LvWaiter);
            vecWaiters.back()->start({ &vecLocks[i]->Rec }, &vecLocks[i + 1]->Rec);
            ASSERT_EQ(VINF_SUCCESS, vecWaiters.back()->m_rcCheck) << i;
        }
    }
    int check() { return checkExcl(&vecLocks[1]->Rec); }
    // The waiters are finished first, while the records they hold and wait for still exist.
    ~DeepChain()
    {
        for (auto &pWaiter : vecWaiters)
            pWaiter->finish();
    }
};
}

TEST_F(LockValTest, DeadlockChainDeeperThanStack)
{
    DeepChain Chain;
    ASSERT_NO_FATAL_FAILURE(Chain.start());
    lvClearMsgs();
    // Running out of stack is no proof of a deadlock, so the wait is allowed and just the message
    // tells of it. The message is expected here, so no search may have overflowed earlier in this
    // process.
    EXPECT_EQ(VINF_SUCCESS, Chain.check());
    EXPECT_TRUE(lvContains(lvMsg2(), "lock validator stack is too small! (32 entries)\n")) << lvMsg2();
    /* Once per process. */
    lvClearMsgs();
    EXPECT_EQ(VINF_SUCCESS, Chain.check());
    EXPECT_EQ("", lvMsg2());
}

/* The first overflow of the process spends the one report even while the
   validator is quiet; a fresh child process has not had one yet. */
TEST(LockValOverflowChild, QuietFirst)
{
    if (!getenv("KIVO_LV_OVERFLOW_CHILD"))
        GTEST_SKIP() << "runs only as a child of LockValOverflow.QuietFirstSpendsTheReport";
    // There is no fixture here, so the thread is made known to the runtime by hand before
    // checkExcl asks for RTThreadSelf.
    ASSERT_NE(RTThreadSelfAutoAdopt(), NIL_RTTHREAD);
    RTAssertSetQuiet(true);
    RTLockValidatorSetQuiet(true);
    DeepChain Chain;
    ASSERT_NO_FATAL_FAILURE(Chain.start());
    // This overflow happens while the validator is quiet. The second one, with quiet lifted and
    // the messages cleared, shows whether the report was already spent.
    EXPECT_EQ(VINF_SUCCESS, Chain.check());
    RTLockValidatorSetQuiet(false);
    lvClearMsgs();
    EXPECT_EQ(VINF_SUCCESS, Chain.check());
    printf("LVOVF=%s\n", lvMsg2().empty() ? "silent" : "reported");
    RTLockValidatorSetQuiet(true);
}

TEST(LockValOverflow, QuietFirstSpendsTheReport)
{
    int rcExit = -1;
    std::string const strAll = lvRunChild("KIVO_LV_OVERFLOW_CHILD=1", "LockValOverflowChild.QuietFirst", &rcExit);
    EXPECT_EQ(0, rcExit) << strAll;
    // A skipped child also exits with 0, so this printed marker is what proves that the scenario
    // ran and stayed silent.
    EXPECT_TRUE(lvContains(strAll, "LVOVF=silent")) << strAll;
}

TEST_F(LockValTest, DeadlockOwnerWakesDuringVerification)
{
    /* A holds X and is marked waiting for Y (held here).  A helper sharing
       this thread's processor changes A's sleep state each time it gets the
       processor, that is at every yield between the verification passes: the
       cycle is never confirmed, and after five searches this thread may block. */
    Excl X("X"), Y("Y");
    RTTHREAD hSelf = RTThreadSelf();
    RTLockValidatorRecExclSetOwner(&Y.Rec, hSelf, NULL, true);
    LvWaiter A;
    A.start({ &X.Rec }, &Y.Rec);
    ASSERT_EQ(VINF_SUCCESS, A.m_rcCheck);
    RTTHREAD hA = A.m_Thread.m_hThread;

    cpu_set_t OldSet, OneCpu;
    ASSERT_EQ(0, pthread_getaffinity_np(pthread_self(), sizeof(OldSet), &OldSet));
    int const iCpu = sched_getcpu();
    CPU_ZERO(&OneCpu);
    CPU_SET(iCpu, &OneCpu);
    // With both threads on one processor, the helper gets its turn mainly when this thread yields,
    // which is where the validator's verification passes can be disturbed.
    ASSERT_EQ(0, pthread_setaffinity_np(pthread_self(), sizeof(OneCpu), &OneCpu));
    std::atomic<bool> fStop(false), fStarted(false);
    std::thread Flipper([&]
    {
        pthread_setaffinity_np(pthread_self(), sizeof(OneCpu), &OneCpu);
        fStarted.store(true);
        RTTHREADSTATE enmState = RTTHREADSTATE_MUTEX;
        while (!fStop.load())
        {
            // Both values are waiting states, so A looks blocked at each glance, yet differs from
            // what the previous pass saw.
            enmState = enmState == RTTHREADSTATE_MUTEX ? RTTHREADSTATE_EVENT : RTTHREADSTATE_MUTEX;
            __atomic_store_n(&hA->enmState, enmState, __ATOMIC_RELEASE);
            sched_yield();
        }
        // Whatever the last flip left, A ends in a steady MUTEX wait for the final check.
        __atomic_store_n(&hA->enmState, RTTHREADSTATE_MUTEX, __ATOMIC_RELEASE);
    });
    // Yielding lets the helper start; a bare spin would keep the shared processor from it.
    while (!fStarted.load())
        sched_yield();
    int cDeadlocks = 0;
    lvClearMsgs();
    // Results are only counted here and judged after the helper is joined and the old affinity is
    // restored.
    for (int i = 0; i < 5; i++)
        if (checkExcl(&X.Rec) != VINF_SUCCESS)
            cDeadlocks++;
    std::string str = lvMsg2();
    fStop.store(true);
    Flipper.join();
    pthread_setaffinity_np(pthread_self(), sizeof(OldSet), &OldSet);
    EXPECT_EQ(0, cDeadlocks);
    EXPECT_EQ("", str);
    /* Held still, the same cycle is found. */
    EXPECT_EQ(VERR_SEM_LV_DEADLOCK, checkExcl(&X.Rec));
    A.finish();
    RTLockValidatorRecExclReleaseOwner(&Y.Rec, true);
}
