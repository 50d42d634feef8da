/*
 * The calls the locks make into the thread layer, the termination callbacks
 * and the assertion reporter, gathered in one place.
 *
 * Every blocking lock marks the calling thread's state around its wait, takes
 * the caller's native id for ownership, yields or sleeps while it spins, and
 * run-once registers its clean-up with the termination callbacks.  The
 * thread marks go to the thread registry (RTThreadSelf, RTThreadBlocking,
 * RTThreadUnblocked); a thread without a record (null handle) is not marked.
 * Until the termination list exists registration keeps nothing; the
 * termination and assertion code fill those hooks in without touching the
 * locks.
 */
#ifndef RT_INTERNAL_THREAD_HOOKS_H
#define RT_INTERNAL_THREAD_HOOKS_H

#include <nelk/types.h>
#include <nelk/thread.h>

RT_C_DECLS_BEGIN

/** Thread states a lock marks while it waits (RTTHREADSTATE values). */
#define RTTHREADHOOK_STATE_CRITSECT     4
#define RTTHREADHOOK_STATE_EVENT        5
#define RTTHREADHOOK_STATE_EVENT_MULTI  6
#define RTTHREADHOOK_STATE_MUTEX        8
#define RTTHREADHOOK_STATE_RW_READ      9
#define RTTHREADHOOK_STATE_RW_WRITE     10

/** The calling thread's record, or null when it has none. */
DECLINLINE(RTTHREAD) rtThreadHookSelf(void)
{
    return RTThreadSelf();
}

/** Marks the thread blocked in a state; nothing to do without a record. */
DECLINLINE(void) rtThreadHookBlocking(RTTHREAD hThread, uint32_t uState, bool fReallySleeping)
{
    RTThreadBlocking(hThread, (RTTHREADSTATE)uState, fReallySleeping);
}

/** Marks the thread running again after a wait in the given state. */
DECLINLINE(void) rtThreadHookUnblocked(RTTHREAD hThread, uint32_t uState)
{
    RTThreadUnblocked(hThread, (RTTHREADSTATE)uState);
}

/** Fetches the calling thread's native id from the platform and caches it. */
DECLHIDDEN(RTNATIVETHREAD) rtThreadHookNativeSelfSlow(void) RT_NOEXCEPT;

RT_C_DECLS_END
#ifdef __cplusplus
/**
 * Per-thread copy of the native id.  Every lock operation needs it, so it is
 * one segment-relative load here instead of a call into the platform; a
 * thread's native id never changes while it runs.
 */
# if defined(__GNUC__) && !defined(_WIN32)
extern thread_local RTNATIVETHREAD g_rtThreadHookNativeSelf __attribute__((tls_model("initial-exec")));
# else
extern thread_local RTNATIVETHREAD g_rtThreadHookNativeSelf;
# endif

/** The calling thread's native id. */
DECLINLINE(RTNATIVETHREAD) rtThreadHookNativeSelf(void) RT_NOEXCEPT
{
    RTNATIVETHREAD const hNativeSelf = g_rtThreadHookNativeSelf;
    if (RT_LIKELY(hNativeSelf != NIL_RTNATIVETHREAD))
        return hNativeSelf;
    return rtThreadHookNativeSelfSlow();
}
#endif
RT_C_DECLS_BEGIN
/** Gives up the processor. */
DECLHIDDEN(void) rtThreadHookYield(void) RT_NOEXCEPT;
/** Sleeps for cMillies milliseconds. */
DECLHIDDEN(void) rtThreadHookSleep(RTMSINTERVAL cMillies) RT_NOEXCEPT;

/** Termination callback: reason (4: the library is unloaded), status, user argument. */
typedef DECLCALLBACKPTR(void, PFNRTTERMHOOKCALLBACK)(uint32_t uReason, int32_t iStatus, void *pvUser);
/** The unload reason of the termination callbacks. */
#define RTTERMHOOK_REASON_UNLOAD        4
/** Registers a termination callback; accepted and kept nowhere until the termination list exists. */
DECLHIDDEN(int) rtTermHookRegisterCallback(PFNRTTERMHOOKCALLBACK pfnCallback, void *pvUser) RT_NOEXCEPT;

/** Reports a failed assertion (expression, position, message) and continues. */
DECLHIDDEN(void) rtAssertHookFailed(const char *pszExpr, RT_SRC_POS_DECL, const char *pszFormat, ...) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RT_INTERNAL_THREAD_HOOKS_H */
