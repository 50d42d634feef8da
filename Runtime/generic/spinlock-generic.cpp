/*
 * Spinlocks (RTSPINLOCK): a heap record with one lock word taken by
 * compare-and-exchange.  A waiter spins with the pause hint and yields the
 * processor after every 100,000 failed attempts, so a preempted holder gets
 * to run.  In user mode the interrupt-safe flag changes nothing: the
 * processor's interrupt state is neither saved nor touched.
 */
#include "generic/spinlock-generic.h"

#include <nelk/asm.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/thread.h>

/** Failed attempts between two yields. */
#define RTSPINLOCK_SPINS_PER_YIELD  100000

static inline bool rtSpinlockIsValid(RTSPINLOCKINTERNAL *pThis)
{
    return RT_VALID_PTR(pThis) && __atomic_load_n(&pThis->u32Magic, __ATOMIC_ACQUIRE) == RTSPINLOCK_MAGIC;
}

RTDECL(int) RTSpinlockCreate(PRTSPINLOCK pSpinlock, uint32_t fFlags, const char *pszName) RT_NOEXCEPT
{
    RT_NOREF(pszName);
    if (fFlags != RTSPINLOCK_FLAGS_INTERRUPT_SAFE && fFlags != RTSPINLOCK_FLAGS_INTERRUPT_UNSAFE)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pSpinlock))
        return VERR_INVALID_POINTER;

    RTSPINLOCKINTERNAL *pThis = (RTSPINLOCKINTERNAL *)RTMemAlloc(sizeof(*pThis));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->fFlags    = fFlags;
    pThis->fLocked   = 0;
    pThis->fIntSaved = 0;
    __atomic_store_n(&pThis->u32Magic, RTSPINLOCK_MAGIC, __ATOMIC_RELEASE);
    *pSpinlock = pThis;
    return VINF_SUCCESS;
}

RTDECL(int) RTSpinlockDestroy(RTSPINLOCK Spinlock) RT_NOEXCEPT
{
    RTSPINLOCKINTERNAL *pThis = Spinlock;
    if (!rtSpinlockIsValid(pThis))
        return VERR_INVALID_PARAMETER;
    __atomic_add_fetch(&pThis->u32Magic, 1, __ATOMIC_SEQ_CST);
    RTMemFree(pThis);
    return VINF_SUCCESS;
}

RTDECL(void) RTSpinlockAcquire(RTSPINLOCK Spinlock) RT_NOEXCEPT
{
    RTSPINLOCKINTERNAL *pThis = Spinlock;
    if (!rtSpinlockIsValid(pThis))
        return;
    for (;;)
    {
        for (unsigned cSpins = 0; cSpins < RTSPINLOCK_SPINS_PER_YIELD; cSpins++)
        {
            uint32_t fFree = 0;
            if (__atomic_compare_exchange_n(&pThis->fLocked, &fFree, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
                return;
            ASMNopPause();
        }
        RTThreadYield();
    }
}

RTDECL(void) RTSpinlockRelease(RTSPINLOCK Spinlock) RT_NOEXCEPT
{
    RTSPINLOCKINTERNAL *pThis = Spinlock;
    if (!rtSpinlockIsValid(pThis))
        return;
    uint32_t fTaken = 1;
    __atomic_compare_exchange_n(&pThis->fLocked, &fTaken, 0, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}
