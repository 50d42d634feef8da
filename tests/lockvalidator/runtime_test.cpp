/*
 * Tests of the lock validator together with the rest of the runtime: the
 * runtime's own locks stay out of it, the logger's "lockcnts" prefix reads
 * its counters, a thread that ends while holding locks, owner tables and
 * heap owner records kept for the lock-free search, read/write critical
 * sections destroying their records, and a multi-threaded stress run.
 */
#include "lv_common.h"

#include <nelk/critsect.h>
#include <nelk/log.h>
#include <nelk/mem.h>
#include <nelk/semaphore.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

// Drives the validator's record calls by hand beside real locks and threads, then checks what is
// left in counters, owner fields, owner tables and the message text from lvMsg2(). Taking a
// tracked lock is a fixed sequence: check, take the real lock, end the blocked state, record the
// owner; on release the record lets go before the lock. The records live on the test's stack and
// the worker threads reach them by reference, so a test waits for its workers before it deletes a
// record. Where a worker must stay an owner while the test looks, it signals m_Ready and waits on
// m_Go.
TEST_F(LockValTest, RuntimeOwnLocksStaySilent)
{
    RTCRITSECT A, B;
    ASSERT_EQ(VINF_SUCCESS, RTCritSectInit(&A));
    ASSERT_EQ(VINF_SUCCESS, RTCritSectInit(&B));
    RTSEMRW hRW;
    ASSERT_EQ(VINF_SUCCESS, RTSemRWCreate(&hRW));
    RTTHREAD hSelf = RTThreadSelf();
    int32_t const cWrite = RTLockValidatorWriteLockGetCount(hSelf);
    // Pass 0 takes A, the semaphore, then B; pass 1 takes B, the semaphore, then A. The reversed
    // order is what an order check could complain about, so the empty message text after the loop
    // shows that these locks are not tracked.
    for (int iPass = 0; iPass < 2; iPass++)
    {
        PRTCRITSECT p1 = iPass ? &B : &A, p2 = iPass ? &A : &B;
        EXPECT_EQ(VINF_SUCCESS, RTCritSectEnter(p1));
        EXPECT_EQ(VINF_SUCCESS, RTSemRWRequestWrite(hRW, RT_INDEFINITE_WAIT));
        EXPECT_EQ(VINF_SUCCESS, RTCritSectEnter(p2));
        // Three locks are held here, so a depth of 0 means that none of them pushed a record onto
        // the thread's stack.
        EXPECT_EQ(0u, lvStackDepth(hSelf));
        RTCritSectLeave(p2);
        RTSemRWReleaseWrite(hRW);
        RTCritSectLeave(p1);
    }
    EXPECT_EQ("", lvMsg2());
    EXPECT_EQ(cWrite, RTLockValidatorWriteLockGetCount(hSelf));
    RTCritSectDelete(&A);
    RTCritSectDelete(&B);
    RTSemRWDestroy(hRW);
}

TEST_F(LockValTest, RuntimeLogLockCounts)
{
    char szDir[] = "/tmp/kivo-lv-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(szDir));
    std::string strFile = std::string(szDir) + "/l.log";
    std::string strOut;
    LvThread Thread;
    Thread.start([&](RTTHREAD hSelf)
    {
        PRTLOGGER pLogger = NULL;
        static const char *s_apszGroups[] = { "default" };
        EXPECT_EQ(VINF_SUCCESS, RTLogCreate(&pLogger, 0, NULL, NULL, 1, s_apszGroups, RTLOGDEST_FILE, "%s",
                                            strFile.c_str()));
        if (!pLogger)
            return;
        RTLogFlags(pLogger, "lockcnts");
        RTLogGroupSettings(pLogger, "all=~0");
        // The first line of a log gets no prefix. This line uses that up, so the following ones
        // start with the counts.
        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "first\n");
        // One read and two write locks give "1/2". Unequal numbers would show the two counts being
        // swapped.
        RTLockValidatorReadLockInc(hSelf);
        RTLockValidatorWriteLockInc(hSelf);
        RTLockValidatorWriteLockInc(hSelf);
        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "counted\n");
        RTLockValidatorReadLockDec(hSelf);
        RTLockValidatorWriteLockDec(hSelf);
        RTLockValidatorWriteLockDec(hSelf);
        RTLogLoggerEx(pLogger, 0, RTLOG_NO_GROUP, "none\n");
        RTLogDestroy(pLogger);
    });
    Thread.join();
    std::ifstream In(strFile);
    std::stringstream ss;
    ss << In.rdbuf();
    strOut = ss.str();
    EXPECT_TRUE(lvContains(strOut, "1/2 counted\n")) << strOut;
    EXPECT_TRUE(lvContains(strOut, "0/0 none\n")) << strOut;
    unlink(strFile.c_str());
    rmdir(szDir);
}

TEST_F(LockValTest, RuntimeThreadEndsOwningLocks)
{
    RTLOCKVALRECEXCL Rec, Nested;
    RTLockValidatorRecExclInit(&Rec, NIL_RTLOCKVALCLASS, 1, &Rec, true, "left");
    RTLockValidatorRecExclInit(&Nested, NIL_RTLOCKVALCLASS, 1, &Nested, true, "nested");
    LvThread Thread;
    PRTLOCKVALRECUNION pLeftNest = NULL;
    Thread.start([&](RTTHREAD hSelf)
    {
        RTLockValidatorRecExclSetOwner(&Rec, hSelf, NULL, true);
        RTLockValidatorRecExclSetOwner(&Nested, hSelf, NULL, true);
        // Owning the same record a second time pushes a separate nest record, which becomes the
        // stack top saved below. With Rec and Nested it makes the three entries the report lists.
        RTLockValidatorRecExclSetOwner(&Nested, hSelf, NULL, true);
        pLeftNest = hSelf->LockValidator.pStackTop;     /* stays on the stack, so nobody frees it */
    }, "leaver");
    Thread.join();      /* the record is destroyed once the thread has ended and been waited for */
    /* The ending thread reports and then clears the owners from the top of its stack down, so once the
       bottom record reads as ownerless (an acquiring read: the clearing is atomic) the report and the
       other records are done too. */
    for (int i = 0; i < 200 && __atomic_load_n(&Rec.hThread, __ATOMIC_ACQUIRE) != NIL_RTTHREAD; i++)
        RTThreadSleep(5);
    // The loop above gives up after 200 sleeps of 5 ms, about one second. If an owner were still
    // set then, the checks below fail rather than the test hanging.
    std::string str = lvMsg2();
    EXPECT_EQ(0u, str.find("Thread terminating owning locks!  [thrd=leaver]\n")) << str;
    EXPECT_TRUE(lvContains(str, "Lock: ")) << str;
    EXPECT_TRUE(lvContains(str, " - 3 entries ----\n")) << str;
    EXPECT_TRUE(lvContains(str, "[x/r] (*)\n")) << str;
    /* The records no longer name the freed thread record. */
    EXPECT_EQ(NIL_RTTHREAD, __atomic_load_n(&Rec.hThread, __ATOMIC_ACQUIRE));
    EXPECT_EQ(NIL_RTTHREAD, __atomic_load_n(&Nested.hThread, __ATOMIC_ACQUIRE));
    // Releasing a record whose owner was already cleared succeeds, and so does a blocking check on
    // it, as there is no owner thread left to wait for.
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclReleaseOwner(&Rec, true));
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCheckBlocking(&Rec, RTThreadSelf(), NULL, true, RT_INDEFINITE_WAIT,
                                                                RTTHREADSTATE_MUTEX, true));
    // The successful check left this thread marked as blocked on a mutex, although no lock is
    // taken here; the mark has to be removed before the thread goes on.
    RTThreadUnblocked(RTThreadSelf(), RTTHREADSTATE_MUTEX);
    RTLockValidatorRecExclDelete(&Rec);
    RTLockValidatorRecExclDelete(&Nested);
    ASSERT_NE(nullptr, pLeftNest);
    // An intact magic shows that the ending thread did not destroy the nest record, so the free
    // below is its one release.
    EXPECT_EQ(RTLOCKVALRECNEST_MAGIC, pLeftNest->Core.u32Magic);
    RTMemFree(pLeftNest);
}

TEST_F(LockValTest, RuntimeReplacedTablesKept)
{
    /* Three threads share one record: the table grows twice; the replaced
       tables stay readable until the record is deleted. */
    RTLOCKVALRECSHRD Rec;
    RTLockValidatorRecSharedInit(&Rec, NIL_RTLOCKVALCLASS, 1, &Rec, false, true, "grow");
    RTTHREAD hSelf = RTThreadSelf();
    RTLockValidatorRecSharedAddOwner(&Rec, hSelf, NULL);
    PRTLOCKVALRECSHRDOWN volatile *papFirst = Rec.papOwners;
    // One owner needs one slot, so the table is full and the second owner forces a replacement,
    // the third another: 1, 2, 3 slots.
    ASSERT_EQ(1u, Rec.cAllocated);
    LvWaiter W1, W2;
    // The worker stays an owner until m_Go, since the table must hold three owners at once; it
    // then removes itself on its own thread.
    W1.m_Thread.start([&](RTTHREAD h) { RTLockValidatorRecSharedAddOwner(&Rec, h, NULL); W1.m_Ready.open();
                                        W1.m_Go.wait(); RTLockValidatorRecSharedRemoveOwner(&Rec, h); });
    W1.m_Ready.wait();
    W2.m_Thread.start([&](RTTHREAD h) { RTLockValidatorRecSharedAddOwner(&Rec, h, NULL); W2.m_Ready.open();
                                        W2.m_Go.wait(); RTLockValidatorRecSharedRemoveOwner(&Rec, h); });
    W2.m_Ready.wait();
    EXPECT_EQ(3u, Rec.cEntries);
    EXPECT_EQ(3u, Rec.cAllocated);
    EXPECT_NE(papFirst, Rec.papOwners);
    ASSERT_NE(nullptr, Rec.pRetiredTables);
    /* The first table still holds what it held when it was replaced (read as the search may). */
    EXPECT_EQ(Rec.papOwners[0], papFirst[0]);
    // Both workers have to be out of the table before the count is checked and the record deleted,
    // as they still use Rec while they leave.
    W1.finish();
    W2.finish();
    RTLockValidatorRecSharedRemoveOwner(&Rec, hSelf);
    EXPECT_EQ(0u, Rec.cEntries);
    RTLockValidatorRecSharedDelete(&Rec);
    EXPECT_EQ(nullptr, Rec.papOwners);
    EXPECT_EQ(nullptr, Rec.pRetiredTables);
}

TEST_F(LockValTest, RuntimeCritSectRwDeleteDestroysRecords)
{
    RTCRITSECTRW CritSect;
    ASSERT_EQ(VINF_SUCCESS, RTCritSectRwInit(&CritSect));
    /* A caller may hang records on the section; deleting it destroys them. */
    ASSERT_EQ(VINF_SUCCESS, RTLockValidatorRecExclCreate(&CritSect.pValidatorWrite, NIL_RTLOCKVALCLASS, 1, &CritSect,
                                                         true, "w"));
    ASSERT_EQ(VINF_SUCCESS, RTLockValidatorRecSharedCreate(&CritSect.pValidatorRead, NIL_RTLOCKVALCLASS, 1, &CritSect,
                                                           false, true, "r"));
    EXPECT_EQ(VINF_SUCCESS, RTCritSectRwDelete(&CritSect));
    EXPECT_EQ(nullptr, CritSect.pValidatorWrite);
    EXPECT_EQ(nullptr, CritSect.pValidatorRead);
}

namespace {
/** One lock of the stress run: a critical section with an exclusive record, or a read/write pair. */
struct StressLock
{
    RTCRITSECT          CritSect;
    RTLOCKVALRECEXCL    Rec;
    RTSEMRW             hRW;
    RTLOCKVALRECEXCL    WriteRec;
    RTLOCKVALRECSHRD    ReadRec;
};
}

TEST_F(LockValTest, RuntimeStressConsistentOrder)
{
    /* 8 threads, 4 classes taken in one order (each class has an exclusive
       lock and a read/write lock); blocking checks (with deadlock detection)
       before every acquisition that may block. */
    const unsigned cThreads = 8, cClasses = 4;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    const unsigned cIterations = 400;
#else
    const unsigned cIterations = 2000;
#endif
    RTLOCKVALCLASS ahClasses[cClasses];
    StressLock aLocks[cClasses];
    for (unsigned i = 0; i < cClasses; i++)
    {
        ahClasses[i] = lvMakeClass("stress");
        // Class 0 has no prior class. The others name their neighbour, giving 0, 1, 2, 3; a pass
        // may still skip one, such as class 2 straight after 0, and must not be reported.
        if (i > 0)
        {
            ASSERT_EQ(VINF_SUCCESS, RTLockValidatorClassAddPriorClass(ahClasses[i], ahClasses[i - 1]));
        }
        ASSERT_EQ(VINF_SUCCESS, RTCritSectInit(&aLocks[i].CritSect));
        ASSERT_EQ(VINF_SUCCESS, RTSemRWCreate(&aLocks[i].hRW));
        // Both locks of a pair share a class, so the sub-class tells them apart: the critical
        // section is taken first and has the lower number, the read/write lock the next one.
        RTLockValidatorRecExclInit(&aLocks[i].Rec, ahClasses[i], RTLOCKVAL_SUB_CLASS_USER, &aLocks[i], true, "cs%u", i);
        RTLockValidatorRecExclInit(&aLocks[i].WriteRec, ahClasses[i], RTLOCKVAL_SUB_CLASS_USER + 1, &aLocks[i].hRW,
                                   true, "rw%u", i);
        RTLockValidatorRecSharedInit(&aLocks[i].ReadRec, ahClasses[i], RTLOCKVAL_SUB_CLASS_USER + 1, &aLocks[i].hRW,
                                     false, true, "rd%u", i);
        RTLockValidatorRecMakeSiblings((PRTLOCKVALRECCORE)&aLocks[i].WriteRec, (PRTLOCKVALRECCORE)&aLocks[i].ReadRec);
    }

    std::atomic<unsigned> cFailures(0);
    std::vector<std::unique_ptr<LvThread>> vecThreads;
    for (unsigned t = 0; t < cThreads; t++)
    {
        vecThreads.emplace_back(new LvThread);
        // t is copied because the loop changes it while the thread runs; the rest is shared by
        // reference and outlives the threads through the joins below.
        vecThreads.back()->start([&, t](RTTHREAD hSelf)
        {
            for (unsigned iIter = 0; iIter < cIterations; iIter++)
            {
                // The remainder is taken before the "| 1", so lock 0 is in each pass and the
                // threads meet there. For iIter 1 and t 2 it is 7 + 6 = 13, binary 1101: locks 0,
                // 2 and 3.
                unsigned const fMask = (iIter * 7 + t * 3) % 16 | 1;
                bool const fWrite = ((iIter + t) & 3) == 0;
                for (unsigned i = 0; i < cClasses; i++)
                {
                    if (!(fMask & (1u << i)))
                        continue;
                    StressLock &L = aLocks[i];
                    int rc = RTLockValidatorRecExclCheckOrderAndBlocking(&L.Rec, hSelf, NULL, true, RT_INDEFINITE_WAIT,
                                                                         RTTHREADSTATE_CRITSECT, true);
                    if (RT_FAILURE(rc))
                        cFailures++;
                    // The lock is taken even if the check failed, so that the release loop can
                    // stay the same; a successful check has marked the thread as blocked and needs
                    // RTThreadUnblocked afterwards.
                    RTCritSectEnter(&L.CritSect);
                    if (RT_SUCCESS(rc))
                        RTThreadUnblocked(hSelf, RTTHREADSTATE_CRITSECT);
                    // The owner is recorded once the lock is held and the blocked mark is gone.
                    // Earlier, the record could name a thread that does not own the lock yet.
                    RTLockValidatorRecExclSetOwner(&L.Rec, hSelf, NULL, true);
                    if (fWrite)
                    {
                        rc = RTLockValidatorRecExclCheckOrderAndBlocking(&L.WriteRec, hSelf, NULL, true,
                                                                         RT_INDEFINITE_WAIT, RTTHREADSTATE_RW_WRITE, true);
                        if (RT_FAILURE(rc))
                            cFailures++;
                        RTSemRWRequestWrite(L.hRW, RT_INDEFINITE_WAIT);
                        if (RT_SUCCESS(rc))
                            RTThreadUnblocked(hSelf, RTTHREADSTATE_RW_WRITE);
                        RTLockValidatorRecExclSetOwner(&L.WriteRec, hSelf, NULL, true);
                    }
                    else
                    {
                        rc = RTLockValidatorRecSharedCheckOrderAndBlocking(&L.ReadRec, hSelf, NULL, true,
                                                                           RT_INDEFINITE_WAIT, RTTHREADSTATE_RW_READ,
                                                                           true);
                        if (RT_FAILURE(rc))
                            cFailures++;
                        RTSemRWRequestRead(L.hRW, RT_INDEFINITE_WAIT);
                        if (RT_SUCCESS(rc))
                            RTThreadUnblocked(hSelf, RTTHREADSTATE_RW_READ);
                        RTLockValidatorRecSharedAddOwner(&L.ReadRec, hSelf, NULL);
                    }
                    /* Nobody else may be the owner meanwhile. */
                    if (RTLockValidatorQueryBlocking(hSelf) != NULL)
                        cFailures++;
                }
                // The unsigned j is tested and then lowered, so the body sees 3, 2, 1, 0 and the
                // loop ends without wrapping. Locks are given back in the reverse of the order
                // they were taken.
                for (unsigned j = cClasses; j-- > 0;)
                {
                    if (!(fMask & (1u << j)))
                        continue;
                    StressLock &L = aLocks[j];
                    if (fWrite)
                    {
                        // The record lets go before the real lock does. The other way round, the
                        // next owner could enter itself first and have its entry cleared here.
                        if (RT_FAILURE(RTLockValidatorRecExclReleaseOwner(&L.WriteRec, true)))
                            cFailures++;
                        RTSemRWReleaseWrite(L.hRW);
                    }
                    else
                    {
                        if (RT_FAILURE(RTLockValidatorRecSharedCheckAndRelease(&L.ReadRec, hSelf)))
                            cFailures++;
                        RTSemRWReleaseRead(L.hRW);
                    }
                    if (RT_FAILURE(RTLockValidatorRecExclReleaseOwner(&L.Rec, true)))
                        cFailures++;
                    RTCritSectLeave(&L.CritSect);
                }
            }
        }, "stress");
    }
    for (auto &pThread : vecThreads)
        pThread->join();
    EXPECT_EQ(0u, cFailures.load());
    EXPECT_EQ("", lvMsg2());
    for (unsigned i = 0; i < cClasses; i++)
    {
        EXPECT_EQ(0u, aLocks[i].ReadRec.cEntries);
        // Records go first, then the locks, then the class reference, since the records were set
        // up with that class.
        RTLockValidatorRecExclDelete(&aLocks[i].Rec);
        RTLockValidatorRecExclDelete(&aLocks[i].WriteRec);
        RTLockValidatorRecSharedDelete(&aLocks[i].ReadRec);
        RTCritSectDelete(&aLocks[i].CritSect);
        RTSemRWDestroy(aLocks[i].hRW);
        RTLockValidatorClassRelease(ahClasses[i]);
    }
}
