/*
 * Three small locks: the spinlock, a busy-waiting lock for sections of a few
 * instructions; the crossroads lock, whose two directions (north-south and
 * east-west) each admit any number of threads while excluding the other; and
 * the ping-pong semaphore, which makes two threads take turns, one speaking
 * (ping) and the other answering (pong).
 *
 * Spinlocks and crossroads locks live on the heap behind handles; the
 * ping-pong record is embedded by its caller.
 */
#ifndef NELK_SPINLOCK_H
#define NELK_SPINLOCK_H

#include <nelk/types.h>
#include <nelk/semaphore.h>

RT_C_DECLS_BEGIN

/** @name Spinlock.
 * @{ */
typedef struct RTSPINLOCKINTERNAL *RTSPINLOCK;
typedef RTSPINLOCK *PRTSPINLOCK;
#define NIL_RTSPINLOCK                      ((RTSPINLOCK)0)

/** The lock may be taken in interrupt context (no effect in user mode). */
#define RTSPINLOCK_FLAGS_INTERRUPT_SAFE     UINT32_C(0x00000002)
/** The lock is never taken in interrupt context. */
#define RTSPINLOCK_FLAGS_INTERRUPT_UNSAFE   UINT32_C(0x00000004)

/** Creates a free spinlock; @a fFlags is exactly one of the two flags above; the name is not kept. */
RTDECL(int)  RTSpinlockCreate(PRTSPINLOCK pSpinlock, uint32_t fFlags, const char *pszName) RT_NOEXCEPT;
RTDECL(int)  RTSpinlockDestroy(RTSPINLOCK Spinlock) RT_NOEXCEPT;
RTDECL(void) RTSpinlockAcquire(RTSPINLOCK Spinlock) RT_NOEXCEPT;
RTDECL(void) RTSpinlockRelease(RTSPINLOCK Spinlock) RT_NOEXCEPT;
/** @} */

/** @name Crossroads lock.
 * A null handle is accepted by every operation and does nothing.
 * @{ */
typedef struct RTSEMXROADSINTERNAL *RTSEMXROADS;
typedef RTSEMXROADS *PRTSEMXROADS;
#define NIL_RTSEMXROADS                     ((RTSEMXROADS)0)

RTDECL(int)  RTSemXRoadsCreate(PRTSEMXROADS phXRoads) RT_NOEXCEPT;
RTDECL(int)  RTSemXRoadsDestroy(RTSEMXROADS hXRoads) RT_NOEXCEPT;
RTDECL(int)  RTSemXRoadsNSEnter(RTSEMXROADS hXRoads) RT_NOEXCEPT;
RTDECL(int)  RTSemXRoadsNSLeave(RTSEMXROADS hXRoads) RT_NOEXCEPT;
RTDECL(int)  RTSemXRoadsEWEnter(RTSEMXROADS hXRoads) RT_NOEXCEPT;
RTDECL(int)  RTSemXRoadsEWLeave(RTSEMXROADS hXRoads) RT_NOEXCEPT;
/** @} */

/** @name Ping-pong semaphore.
 * @{ */
/** Whose turn it is (RTSEMPINGPONG::enmSpeaker). */
typedef enum RTPINGPONGSPEAKER
{
    /** Deleted or never initialised. */
    RTPINGPONGSPEAKER_UNINITIALIZE = 0,
    /** The ping side may speak. */
    RTPINGPONGSPEAKER_PING,
    /** The ping side has spoken; the pong side has not yet received it. */
    RTPINGPONGSPEAKER_PONG_SIGNALED,
    /** The pong side may speak. */
    RTPINGPONGSPEAKER_PONG,
    /** The pong side has spoken; the ping side has not yet received it. */
    RTPINGPONGSPEAKER_PING_SIGNALED
} RTPINGPONGSPEAKER;

/** A ping-pong semaphore; initialised and deleted in place. */
typedef struct RTSEMPINGPONG
{
    /** The ping side waits here. */
    RTSEMEVENT                  Ping;
    /** The pong side waits here. */
    RTSEMEVENT                  Pong;
    /** The turn, an RTPINGPONGSPEAKER value; written with atomic exchanges. */
    volatile uint32_t           enmSpeaker;
} RTSEMPINGPONG;
typedef RTSEMPINGPONG *PRTSEMPINGPONG;

RTDECL(int)  RTSemPingPongInit(PRTSEMPINGPONG pPP) RT_NOEXCEPT;
RTDECL(int)  RTSemPingPongDelete(PRTSEMPINGPONG pPP) RT_NOEXCEPT;
RTDECL(int)  RTSemPing(PRTSEMPINGPONG pPP) RT_NOEXCEPT;
RTDECL(int)  RTSemPong(PRTSEMPINGPONG pPP) RT_NOEXCEPT;
RTDECL(int)  RTSemPingWait(PRTSEMPINGPONG pPP, RTMSINTERVAL cMillies) RT_NOEXCEPT;
RTDECL(int)  RTSemPongWait(PRTSEMPINGPONG pPP, RTMSINTERVAL cMillies) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* NELK_SPINLOCK_H */
