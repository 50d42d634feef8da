/*
 * The record behind an RTSEMXROADS handle and the layout of its state word
 * (semxroads-generic.cpp).
 */
#ifndef RT_GENERIC_SEMXROADS_GENERIC_H
#define RT_GENERIC_SEMXROADS_GENERIC_H

#include <nelk/spinlock.h>

#define RTSEMXROADS_MAGIC           UINT32_C(0x19350917)
#define RTSEMXROADS_MAGIC_DEAD      UINT32_C(0x20011110)

/** @name State word: counts, direction and waiters; bits 15, 47 and 63 have no meaning and are preserved.
 * @{ */
#define RTSEMXROADS_CNT_MASK        UINT64_C(0x7fff)
/** Threads inside plus waiting to enter north-south. */
#define RTSEMXROADS_CNT_NS_SHIFT    0
#define RTSEMXROADS_CNT_NS_MASK     (RTSEMXROADS_CNT_MASK << RTSEMXROADS_CNT_NS_SHIFT)
/** Threads inside plus waiting to enter east-west. */
#define RTSEMXROADS_CNT_EW_SHIFT    16
#define RTSEMXROADS_CNT_EW_MASK     (RTSEMXROADS_CNT_MASK << RTSEMXROADS_CNT_EW_SHIFT)
/** The direction: 0 north-south, 1 east-west. */
#define RTSEMXROADS_DIR_SHIFT       31
#define RTSEMXROADS_DIR_MASK        (UINT64_C(1) << RTSEMXROADS_DIR_SHIFT)
#define RTSEMXROADS_DIR_NS          0
#define RTSEMXROADS_DIR_EW          1
/** North-south waiters that have not yet passed their event. */
#define RTSEMXROADS_WAIT_NS_SHIFT   32
#define RTSEMXROADS_WAIT_NS_MASK    (RTSEMXROADS_CNT_MASK << RTSEMXROADS_WAIT_NS_SHIFT)
/** East-west waiters that have not yet passed their event. */
#define RTSEMXROADS_WAIT_EW_SHIFT   48
#define RTSEMXROADS_WAIT_EW_MASK    (RTSEMXROADS_CNT_MASK << RTSEMXROADS_WAIT_EW_SHIFT)
/** @} */

/** The waiting place of one direction. */
struct RTSEMXROADSDIR
{
    /** Released when the direction turns to this one (manual reset). */
    RTSEMEVENTMULTI     hEvt;
    /** Set when the event was signalled and the last released waiter must reset it. */
    bool volatile       fNeedReset;
};

struct RTSEMXROADSINTERNAL
{
    uint32_t volatile   u32Magic;
    uint64_t volatile   u64State;
    /** Indexed by RTSEMXROADS_DIR_NS and RTSEMXROADS_DIR_EW. */
    RTSEMXROADSDIR      aDirs[2];
};

#endif /* RT_GENERIC_SEMXROADS_GENERIC_H */
