/*
 * Timers: a caller's function called periodically on a thread of the timer's
 * own.
 *
 * The periodic timer (RTTimerCreate, RTTimerDestroy) ticks every given number
 * of milliseconds from its creation until its destruction; the period is the
 * interval plus the time the callback takes.  The low-resolution timer
 * (RTTimerLR) keeps an absolute schedule (tick k is due at start + (k - 1) x
 * interval), can be started, stopped and re-timed, works as a one-shot with
 * interval 0, and needs intervals and start delays of at least 100 ms.
 * Callbacks get the timer, the caller's argument and the tick number, which
 * starts at 1; they never run twice at once for one timer.
 */
#ifndef NELK_TIMER_H
#define NELK_TIMER_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** @name Periodic timer.
 * @{ */
typedef struct RTTIMER RTTIMER;
typedef RTTIMER *PRTTIMER;

/** A periodic timer's callback: (the timer, the user argument, the tick number from 1). */
typedef DECLCALLBACKPTR(void, PFNRTTIMER)(PRTTIMER pTimer, void *pvUser, uint64_t iTick);

/** Creates a timer that ticks every cMsInterval milliseconds from now on. */
RTDECL(int) RTTimerCreate(PRTTIMER *ppTimer, uint32_t cMsInterval, PFNRTTIMER pfnTimer, void *pvUser) RT_NOEXCEPT;
/** Stops and frees a timer (NULL allowed). */
RTDECL(int) RTTimerDestroy(PRTTIMER pTimer) RT_NOEXCEPT;
/** @} */

/** @name Low-resolution timer.
 * @{ */
typedef struct RTTIMERLRINT *RTTIMERLR;
typedef RTTIMERLR *PRTTIMERLR;
#define NIL_RTTIMERLR                   ((RTTIMERLR)0)

/** A low-resolution timer's callback: (the timer, the user argument, the tick number from 1). */
typedef DECLCALLBACKPTR(void, PFNRTTIMERLR)(RTTIMERLR hTimerLR, void *pvUser, uint64_t iTick);

/**
 * Creates a suspended timer; cNsInterval 0 makes a one-shot, otherwise at
 * least 100 ms.  Flag bit 16 (0x10000) is refused with VERR_NOT_SUPPORTED;
 * the other flag bits have no effect.
 */
RTDECL(int) RTTimerLRCreateEx(PRTTIMERLR phTimerLR, uint64_t cNsInterval, uint32_t fFlags, PFNRTTIMERLR pfnTimer,
                              void *pvUser) RT_NOEXCEPT;
/** Creates a timer with an interval in milliseconds and starts it at once (tick 1 comes now). */
RTDECL(int) RTTimerLRCreate(PRTTIMERLR phTimerLR, uint32_t cMsInterval, PFNRTTIMERLR pfnTimer, void *pvUser) RT_NOEXCEPT;
/** Starts a suspended timer; its first tick comes after cNsFirst ns (0 = now, otherwise at least 100 ms). */
RTDECL(int) RTTimerLRStart(RTTIMERLR hTimerLR, uint64_t cNsFirst) RT_NOEXCEPT;
/** Suspends an active timer; a callback already running completes. */
RTDECL(int) RTTimerLRStop(RTTIMERLR hTimerLR) RT_NOEXCEPT;
/** Sets a new interval and restarts the schedule from now, in either state. */
RTDECL(int) RTTimerLRChangeInterval(RTTIMERLR hTimerLR, uint64_t cNsInterval) RT_NOEXCEPT;
/** Destroys a timer (NIL allowed), also from its own callback; the handle is dead at once. */
RTDECL(int) RTTimerLRDestroy(RTTIMERLR hTimerLR) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* NELK_TIMER_H */
