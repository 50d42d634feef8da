/*
 * Lock validator benchmark: an uncontended critical section entered and left
 * plainly, then as a caller's validated lock (order check, a blocking check
 * only when another thread owns the section, set owner, release owner) while
 * one lock of another class is held, then the same with a disabled record;
 * std::mutex for reference.
 */
#include <benchmark/benchmark.h>

#include <nelk/critsect.h>
#include <nelk/err.h>
#include <nelk/lockvalidator.h>
#include <nelk/thread.h>

#include <mutex>

namespace {

/** A caller's critical section that takes part in validation. */
struct VALCRITSECT
{
    RTCRITSECT          CritSect;
    RTLOCKVALRECEXCL    Rec;
};

int valEnter(VALCRITSECT *pThis, RTTHREAD hSelf)
{
    int rc = RTLockValidatorRecExclCheckOrder(&pThis->Rec, hSelf, NULL, RT_INDEFINITE_WAIT);
    if (RT_FAILURE(rc))
        return rc;
    RTNATIVETHREAD const hOwner = __atomic_load_n(&pThis->CritSect.NativeThreadOwner, __ATOMIC_RELAXED);
    if (hOwner != NIL_RTNATIVETHREAD && hOwner != RTThreadNativeSelf())
    {
        rc = RTLockValidatorRecExclCheckBlocking(&pThis->Rec, hSelf, NULL, true, RT_INDEFINITE_WAIT,
                                                 RTTHREADSTATE_CRITSECT, true);
        if (RT_FAILURE(rc))
            return rc;
        RTCritSectEnter(&pThis->CritSect);
        RTThreadUnblocked(hSelf, RTTHREADSTATE_CRITSECT);
    }
    else
        RTCritSectEnter(&pThis->CritSect);
    RTLockValidatorRecExclSetOwner(&pThis->Rec, hSelf, NULL, true);
    return VINF_SUCCESS;
}

int valLeave(VALCRITSECT *pThis)
{
    int rc = RTLockValidatorRecExclReleaseOwner(&pThis->Rec, true);
    if (RT_FAILURE(rc))
        return rc;
    return RTCritSectLeave(&pThis->CritSect);
}

RTCRITSECT      g_CritSect;
std::mutex      g_StdMutex;
uint64_t        g_uCounter;

void BM_CritSect(benchmark::State &State)
{
    RTCritSectInit(&g_CritSect);
    for (auto _ : State)
    {
        RTCritSectEnter(&g_CritSect);
        benchmark::DoNotOptimize(++g_uCounter);
        RTCritSectLeave(&g_CritSect);
    }
    RTCritSectDelete(&g_CritSect);
}
BENCHMARK(BM_CritSect);

/** Validated sections of two classes, B taken while A is held. */
void runValidated(benchmark::State &State, bool fEnabled)
{
    RTTHREAD hSelf = RTThreadSelfAutoAdopt();
    RTLOCKVALCLASS hClassA = RTLockValidatorClassCreateUnique(RT_SRC_POS, "bench-a");
    RTLOCKVALCLASS hClassB = RTLockValidatorClassCreateUnique(RT_SRC_POS, "bench-b");
    VALCRITSECT A, B;
    RTCritSectInit(&A.CritSect);
    RTCritSectInit(&B.CritSect);
    RTLockValidatorRecExclInit(&A.Rec, hClassA, RTLOCKVAL_SUB_CLASS_NONE, &A, true, "bench-a");
    RTLockValidatorRecExclInit(&B.Rec, hClassB, RTLOCKVAL_SUB_CLASS_NONE, &B, fEnabled, "bench-b");
    valEnter(&A, hSelf);
    for (auto _ : State)
    {
        if (RT_FAILURE(valEnter(&B, fEnabled ? RTThreadSelf() : NIL_RTTHREAD)))
            State.SkipWithError("enter failed");
        benchmark::DoNotOptimize(++g_uCounter);
        valLeave(&B);
    }
    valLeave(&A);
    RTLockValidatorRecExclDelete(&B.Rec);
    RTLockValidatorRecExclDelete(&A.Rec);
    RTCritSectDelete(&B.CritSect);
    RTCritSectDelete(&A.CritSect);
}

void BM_ValidatedCritSect(benchmark::State &State)
{
    runValidated(State, true);
}
BENCHMARK(BM_ValidatedCritSect);

void BM_DisabledRecordCritSect(benchmark::State &State)
{
    runValidated(State, false);
}
BENCHMARK(BM_DisabledRecordCritSect);

void BM_StdMutex(benchmark::State &State)
{
    for (auto _ : State)
    {
        g_StdMutex.lock();
        benchmark::DoNotOptimize(++g_uCounter);
        g_StdMutex.unlock();
    }
}
BENCHMARK(BM_StdMutex);

} // namespace

BENCHMARK_MAIN();
