/*
 * Tests of the crossroads lock: creation and destruction, null and bad
 * handles, the state word on uncontended entering and leaving, threads of
 * one direction sharing it while the other direction waits, the release of a
 * whole batch of waiters with the reset of their event, and a mixed run
 * checking that the two directions never overlap.
 */
#include <gtest/gtest.h>

#include <nelk/spinlock.h>
#include <nelk/err.h>
#include <platform/faultinject.h>
#include <windows.h>

#include "generic/semxroads-generic.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

typedef int (*PFNXROADSOP)(RTSEMXROADS);

static uint64_t xrField(RTSEMXROADS hXRoads, unsigned iShift)
{
    return (__atomic_load_n(&hXRoads->u64State, __ATOMIC_ACQUIRE) >> iShift) & RTSEMXROADS_CNT_MASK;
}

/** Waits up to two seconds for a condition. */
template<typename F> static bool waitFor(F fnCond)
{
    for (int i = 0; i < 2000 && !fnCond(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return fnCond();
}

TEST(XRoads, CreateDestroyAndHandles)
{
    RTSEMXROADS hXRoads = NIL_RTSEMXROADS;
    ASSERT_EQ(RTSemXRoadsCreate(&hXRoads), VINF_SUCCESS);
    EXPECT_EQ(hXRoads->u32Magic, RTSEMXROADS_MAGIC);
    EXPECT_EQ(hXRoads->u64State, 0u);
    EXPECT_NE(hXRoads->aDirs[RTSEMXROADS_DIR_NS].hEvt, NIL_RTSEMEVENTMULTI);
    EXPECT_NE(hXRoads->aDirs[RTSEMXROADS_DIR_EW].hEvt, NIL_RTSEMEVENTMULTI);
    EXPECT_FALSE(hXRoads->aDirs[RTSEMXROADS_DIR_NS].fNeedReset);
    EXPECT_FALSE(hXRoads->aDirs[RTSEMXROADS_DIR_EW].fNeedReset);
    EXPECT_EQ(RTSemXRoadsDestroy(hXRoads), VINF_SUCCESS);
    EXPECT_EQ(RTSemXRoadsCreate(NULL), VERR_INVALID_POINTER);

    /* An event that cannot be created fails the creation. */
    platFaultInject("CreateEventW", ERROR_NOT_ENOUGH_MEMORY, 1);
    hXRoads = NIL_RTSEMXROADS;
    EXPECT_TRUE(RT_FAILURE(RTSemXRoadsCreate(&hXRoads)));
    EXPECT_EQ(hXRoads, NIL_RTSEMXROADS);
    platFaultReset();

    static PFNXROADSOP const s_apfnOps[] =
    { RTSemXRoadsDestroy, RTSemXRoadsNSEnter, RTSemXRoadsNSLeave, RTSemXRoadsEWEnter, RTSemXRoadsEWLeave };
    RTSEMXROADSINTERNAL Dead = {};
    Dead.u32Magic = RTSEMXROADS_MAGIC_DEAD;
    for (PFNXROADSOP pfnOp : s_apfnOps)
    {
        EXPECT_EQ(pfnOp(NIL_RTSEMXROADS), VINF_SUCCESS);
        EXPECT_EQ(pfnOp(&Dead), VERR_INVALID_HANDLE);
        EXPECT_EQ(pfnOp((RTSEMXROADS)(uintptr_t)0x100), VERR_INVALID_HANDLE);
        EXPECT_EQ(pfnOp((RTSEMXROADS)((uintptr_t)1 << 47)), VERR_INVALID_HANDLE);
    }
    EXPECT_EQ(Dead.u64State, 0u);
}

TEST(XRoads, UncontendedStateWord)
{
    RTSEMXROADS hXRoads;
    ASSERT_EQ(RTSemXRoadsCreate(&hXRoads), VINF_SUCCESS);
    /* The bits without meaning survive every update. */
    uint64_t const fSpare = UINT64_C(0x8000800000008000);
    hXRoads->u64State = fSpare;

    EXPECT_EQ(RTSemXRoadsNSEnter(hXRoads), VINF_SUCCESS);
    EXPECT_EQ(RTSemXRoadsNSEnter(hXRoads), VINF_SUCCESS);
    EXPECT_EQ(hXRoads->u64State, fSpare | 2);
    EXPECT_EQ(RTSemXRoadsNSLeave(hXRoads), VINF_SUCCESS);
    EXPECT_EQ(RTSemXRoadsNSLeave(hXRoads), VINF_SUCCESS);
    EXPECT_EQ(hXRoads->u64State, fSpare);

    /* An idle lock turns to the direction that enters. */
    EXPECT_EQ(RTSemXRoadsEWEnter(hXRoads), VINF_SUCCESS);
    EXPECT_EQ(hXRoads->u64State, fSpare | RTSEMXROADS_DIR_MASK | (UINT64_C(1) << RTSEMXROADS_CNT_EW_SHIFT));
    EXPECT_EQ(RTSemXRoadsEWLeave(hXRoads), VINF_SUCCESS);
    EXPECT_EQ(hXRoads->u64State, fSpare | RTSEMXROADS_DIR_MASK);
    EXPECT_EQ(RTSemXRoadsNSEnter(hXRoads), VINF_SUCCESS);
    EXPECT_EQ(hXRoads->u64State, fSpare | 1);
    EXPECT_EQ(RTSemXRoadsNSLeave(hXRoads), VINF_SUCCESS);

    /* Leaving a direction nobody is in is refused and changes nothing. */
    EXPECT_EQ(RTSemXRoadsNSLeave(hXRoads), VERR_NOT_OWNER);
    EXPECT_EQ(RTSemXRoadsEWLeave(hXRoads), VERR_NOT_OWNER);
    EXPECT_EQ(hXRoads->u64State, fSpare);
    EXPECT_EQ(RTSemXRoadsDestroy(hXRoads), VINF_SUCCESS);
}

/** Table of the two directions: enter, leave, and the state fields. */
struct XRDIR
{
    PFNXROADSOP pfnEnter, pfnLeave;
    unsigned    iCntShift, iWaitShift, iDir;
};
static const XRDIR g_aXrDirs[2] =
{
    { RTSemXRoadsNSEnter, RTSemXRoadsNSLeave, RTSEMXROADS_CNT_NS_SHIFT, RTSEMXROADS_WAIT_NS_SHIFT, RTSEMXROADS_DIR_NS },
    { RTSemXRoadsEWEnter, RTSemXRoadsEWLeave, RTSEMXROADS_CNT_EW_SHIFT, RTSEMXROADS_WAIT_EW_SHIFT, RTSEMXROADS_DIR_EW },
};

TEST(XRoads, OtherDirectionWaitsForAllToLeave)
{
    for (unsigned iMine = 0; iMine < 2; iMine++)
    {
        XRDIR const &Mine = g_aXrDirs[iMine], &Other = g_aXrDirs[iMine ^ 1];
        RTSEMXROADS hXRoads;
        ASSERT_EQ(RTSemXRoadsCreate(&hXRoads), VINF_SUCCESS);

        /* Two threads in one direction at once. */
        EXPECT_EQ(Mine.pfnEnter(hXRoads), VINF_SUCCESS);
        std::atomic<int> iStep(0);
        std::thread Second([&] {
            EXPECT_EQ(Mine.pfnEnter(hXRoads), VINF_SUCCESS);
            iStep = 1;
            while (iStep.load() != 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(Mine.pfnLeave(hXRoads), VINF_SUCCESS);
        });
        ASSERT_TRUE(waitFor([&] { return iStep.load() == 1; }));
        EXPECT_EQ(xrField(hXRoads, Mine.iCntShift), 2u);

        /* Three threads of the other direction queue up. */
        unsigned const cOthers = 3;
        std::atomic<unsigned> cIn(0);
        std::vector<std::thread> aOthers;
        for (unsigned i = 0; i < cOthers; i++)
            aOthers.emplace_back([&] {
                EXPECT_EQ(Other.pfnEnter(hXRoads), VINF_SUCCESS);
                cIn++;
            });
        ASSERT_TRUE(waitFor([&] { return xrField(hXRoads, Other.iWaitShift) == cOthers; }));
        EXPECT_EQ(xrField(hXRoads, Other.iCntShift), cOthers);

        /* A newcomer of the holding direction still gets in at once. */
        EXPECT_EQ(Mine.pfnEnter(hXRoads), VINF_SUCCESS);
        EXPECT_EQ(Mine.pfnLeave(hXRoads), VINF_SUCCESS);

        EXPECT_EQ(Mine.pfnLeave(hXRoads), VINF_SUCCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(cIn.load(), 0u);                 /* one is still inside */

        iStep = 2;
        Second.join();
        for (auto &Thread : aOthers)
            Thread.join();
        EXPECT_EQ(cIn.load(), cOthers);            /* the whole batch was released */
        uint64_t const u64State = hXRoads->u64State;
        EXPECT_EQ((u64State & RTSEMXROADS_DIR_MASK) >> RTSEMXROADS_DIR_SHIFT, Other.iDir);
        EXPECT_EQ(xrField(hXRoads, Other.iCntShift), cOthers);
        EXPECT_EQ(xrField(hXRoads, Other.iWaitShift), 0u);
        EXPECT_EQ(xrField(hXRoads, Mine.iCntShift), 0u);
        /* The last one of the batch reset the event. */
        EXPECT_FALSE(hXRoads->aDirs[Other.iDir].fNeedReset);
        EXPECT_EQ(RTSemEventMultiWait(hXRoads->aDirs[Other.iDir].hEvt, 0), VERR_TIMEOUT);

        for (unsigned i = 0; i < cOthers; i++)
            EXPECT_EQ(Other.pfnLeave(hXRoads), VINF_SUCCESS);
        EXPECT_EQ(xrField(hXRoads, Other.iCntShift), 0u);
        EXPECT_EQ(RTSemXRoadsDestroy(hXRoads), VINF_SUCCESS);
    }
}

TEST(XRoads, DirectionsNeverOverlap)
{
    RTSEMXROADS hXRoads;
    ASSERT_EQ(RTSemXRoadsCreate(&hXRoads), VINF_SUCCESS);
    std::atomic<int> acInside[2] = { {0}, {0} };
    std::atomic<bool> fOverlap(false);
    std::vector<std::thread> aThreads;
    for (unsigned i = 0; i < 6; i++)
        aThreads.emplace_back([&, i] {
            for (unsigned j = 0; j < 3000; j++)
            {
                unsigned const iDir = (i + j / 7) & 1;
                XRDIR const &Dir = g_aXrDirs[iDir];
                ASSERT_EQ(Dir.pfnEnter(hXRoads), VINF_SUCCESS);
                acInside[iDir]++;
                if (acInside[iDir ^ 1].load() != 0)
                    fOverlap = true;
                acInside[iDir]--;
                ASSERT_EQ(Dir.pfnLeave(hXRoads), VINF_SUCCESS);
            }
        });
    for (auto &Thread : aThreads)
        Thread.join();
    EXPECT_FALSE(fOverlap.load());
    uint64_t const u64State = hXRoads->u64State;
    EXPECT_EQ(u64State & (RTSEMXROADS_CNT_NS_MASK | RTSEMXROADS_CNT_EW_MASK
                          | RTSEMXROADS_WAIT_NS_MASK | RTSEMXROADS_WAIT_EW_MASK), 0u);
    EXPECT_EQ(RTSemXRoadsDestroy(hXRoads), VINF_SUCCESS);
}
