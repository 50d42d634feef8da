/*
 * The record behind an RTSPINLOCK handle (spinlock-generic.cpp).
 */
#ifndef RT_GENERIC_SPINLOCK_GENERIC_H
#define RT_GENERIC_SPINLOCK_GENERIC_H

#include <nelk/spinlock.h>

/** The live magic; destruction adds one. */
#define RTSPINLOCK_MAGIC        UINT32_C(0x10970522)

struct RTSPINLOCKINTERNAL
{
    uint32_t volatile   u32Magic;
    /** RTSPINLOCK_FLAGS_INTERRUPT_SAFE or RTSPINLOCK_FLAGS_INTERRUPT_UNSAFE. */
    uint32_t            fFlags;
    /** 0 free, 1 taken. */
    uint32_t volatile   fLocked;
    /** Saved processor flags; always 0 in user mode. */
    uint32_t            fIntSaved;
};

#endif /* RT_GENERIC_SPINLOCK_GENERIC_H */
