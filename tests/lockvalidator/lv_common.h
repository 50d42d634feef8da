/*
 * Helpers shared by the lock validator's tests: a fixture that turns the
 * validator's reports on (the assertion facility stays quiet, so reports only
 * fill the assertion buffers), access to those buffers, and runtime threads
 * that take part in a test and park on a condition variable once a blocking
 * check has marked them, so that no test ever blocks in a deadlock.
 */
#ifndef LV_COMMON_H
#define LV_COMMON_H

#include <gtest/gtest.h>

#include <nelk/assert.h>
#include <nelk/err.h>
#include <nelk/lockvalidator.h>
#include <nelk/thread.h>

#include "internal/lockvalidator.h"
#include "internal/thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <unistd.h>

/** The second part of the last report, after clearing before the action. */
inline std::string lvMsg2()
{
    return std::string(g_szRTAssertMsg2);
}

inline std::string lvMsg1()
{
    return std::string(g_szRTAssertMsg1);
}

inline void lvClearMsgs()
{
    g_szRTAssertMsg1[0] = '\0';
    g_szRTAssertMsg2[0] = '\0';
}

/** Reports on (validator not quiet), assertion output kept in the buffers only. */
class LockValTest : public ::testing::Test
{
protected:
    bool m_fOldQuiet = true;
    bool m_fOldAssertQuiet = false;
    void SetUp() override
    {
        ASSERT_NE(RTThreadSelfAutoAdopt(), NIL_RTTHREAD);
        m_fOldAssertQuiet = RTAssertSetQuiet(true);
        m_fOldQuiet = RTLockValidatorSetQuiet(false);
        RTLockValidatorSetEnabled(true);
        lvClearMsgs();
    }
    void TearDown() override
    {
        RTLockValidatorSetQuiet(m_fOldQuiet);
        RTAssertSetQuiet(m_fOldAssertQuiet);
    }
};

/** A one-shot gate. */
class LvGate
{
    std::mutex              m_Mtx;
    std::condition_variable m_Cv;
    bool                    m_fOpen = false;
public:
    void open()
    {
        std::lock_guard<std::mutex> Lock(m_Mtx);
        m_fOpen = true;
        m_Cv.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> Lock(m_Mtx);
        m_Cv.wait(Lock, [this] { return m_fOpen; });
    }
};

/** A runtime thread running a function. */
class LvThread
{
    static DECLCALLBACK(int) worker(RTTHREAD hSelf, void *pvUser)
    {
        LvThread *pThis = (LvThread *)pvUser;
        pThis->m_fn(hSelf);
        return VINF_SUCCESS;
    }
    std::function<void(RTTHREAD)> m_fn;
public:
    RTTHREAD m_hThread = NIL_RTTHREAD;
    void start(std::function<void(RTTHREAD)> fn, const char *pszName = "lvtest")
    {
        m_fn = std::move(fn);
        ASSERT_EQ(VINF_SUCCESS, RTThreadCreate(&m_hThread, worker, this, 0, RTTHREADTYPE_DEFAULT,
                                               RTTHREADFLAGS_WAITABLE, pszName));
    }
    void join()
    {
        if (m_hThread != NIL_RTTHREAD)
        {
            EXPECT_EQ(VINF_SUCCESS, RTThreadWait(m_hThread, RT_INDEFINITE_WAIT, NULL));
        }
        m_hThread = NIL_RTTHREAD;
    }
    ~LvThread() { join(); }
};

/**
 * A thread that owns the given exclusive records, then passes a blocking
 * check on @a pWaitExcl or @a pWaitShared (whichever is given), opens
 * m_Ready and parks until m_Go; then it unblocks and releases what it owns.
 */
class LvWaiter
{
public:
    LvThread        m_Thread;
    LvGate          m_Ready;
    LvGate          m_Go;
    int             m_rcCheck = VERR_INTERNAL_ERROR;

    void start(std::initializer_list<PRTLOCKVALRECEXCL> Owned, PRTLOCKVALRECEXCL pWaitExcl,
               PRTLOCKVALRECSHRD pWaitShared = NULL, RTMSINTERVAL cMillies = RT_INDEFINITE_WAIT,
               const char *pszName = "lvwaiter")
    {
        std::vector<PRTLOCKVALRECEXCL> vecOwned(Owned);
        m_Thread.start([this, vecOwned, pWaitExcl, pWaitShared, cMillies](RTTHREAD hSelf)
        {
            for (PRTLOCKVALRECEXCL pRec : vecOwned)
                RTLockValidatorRecExclSetOwner(pRec, hSelf, NULL, true);
            if (pWaitExcl)
                m_rcCheck = RTLockValidatorRecExclCheckBlocking(pWaitExcl, hSelf, NULL, true, cMillies,
                                                                RTTHREADSTATE_MUTEX, true);
            else if (pWaitShared)
                m_rcCheck = RTLockValidatorRecSharedCheckBlocking(pWaitShared, hSelf, NULL, true, cMillies,
                                                                  RTTHREADSTATE_RW_READ, true);
            else
                m_rcCheck = VINF_SUCCESS;
            m_Ready.open();
            m_Go.wait();
            if (RT_SUCCESS(m_rcCheck) && (pWaitExcl || pWaitShared))
                RTThreadUnblocked(hSelf, pWaitExcl ? RTTHREADSTATE_MUTEX : RTTHREADSTATE_RW_READ);
            for (auto it = vecOwned.rbegin(); it != vecOwned.rend(); ++it)
                RTLockValidatorRecExclReleaseOwner(*it, true);
        }, pszName);
        m_Ready.wait();
    }
    void finish()
    {
        m_Go.open();
        m_Thread.join();
    }
    ~LvWaiter()
    {
        m_Go.open();
    }
};

/** A class with explicit settings, made at a fixed test position. */
inline RTLOCKVALCLASS lvMakeClass(const char *pszName, bool fAutodidact = true, bool fRecursionOk = true,
                                  bool fStrictReleaseOrder = false, RTMSINTERVAL cMsMinDeadlock = 1,
                                  RTMSINTERVAL cMsMinOrder = 1)
{
    RTLOCKVALSRCPOS Pos = { "lvtest.cpp", "lvMakeClass", 0, 1 };
    RTLOCKVALCLASS hClass = NIL_RTLOCKVALCLASS;
    EXPECT_EQ(VINF_SUCCESS, RTLockValidatorClassCreateEx(&hClass, &Pos, fAutodidact, fRecursionOk, fStrictReleaseOrder,
                                                         cMsMinDeadlock, cMsMinOrder, "%s", pszName));
    return hClass;
}

inline uint32_t lvStackDepth(RTTHREAD hThread)
{
    uint32_t c = 0;
    PRTLOCKVALRECUNION p = hThread->LockValidator.pStackTop;
    while (p)
    {
        c++;
        switch (p->Core.u32Magic)
        {
            case RTLOCKVALRECEXCL_MAGIC:    p = p->Excl.pDown; break;
            case RTLOCKVALRECSHRDOWN_MAGIC: p = p->ShrdOwner.pDown; break;
            case RTLOCKVALRECNEST_MAGIC:    p = p->Nest.pDown; break;
            default:                        return c;
        }
    }
    return c;
}

inline bool lvContains(const std::string &str, const std::string &strSub)
{
    return str.find(strSub) != std::string::npos;
}

/** The path of this test program. */
inline std::string lvSelfExe()
{
    char szPath[4096];
    ssize_t cch = readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
    szPath[cch > 0 ? cch : 0] = '\0';
    return szPath;
}

/**
 * Runs this test program again, filtered to the test @a pszFilter, with the
 * variables of @a strEnv ("NAME=value ...") added to its environment: for
 * what the validator reads once per process.  Returns everything the child
 * wrote; its exit status goes to @a prcExit when given.
 */
inline std::string lvRunChild(const std::string &strEnv, const char *pszFilter, int *prcExit = NULL)
{
    std::string strCmd = "env " + strEnv + " '" + lvSelfExe() + "' --gtest_filter=" + pszFilter + " 2>&1";
    FILE *pPipe = popen(strCmd.c_str(), "r");
    if (!pPipe)
        return "<popen>";
    std::string strOut;
    char szLine[512];
    while (fgets(szLine, sizeof(szLine), pPipe))
        strOut += szLine;
    int const rcExit = pclose(pPipe);
    if (prcExit)
        *prcExit = rcExit;
    return strOut;
}

#endif /* LV_COMMON_H */
