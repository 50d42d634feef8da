/*
 * Run-once: many threads race to initialise something exactly once; the
 * first caller runs the initialisation function, the others wait for it, and
 * all get its status, now and on every later call.  An initialisation may
 * register a clean-up callback, run (newest first) when the embedding program
 * runs the termination callbacks.
 *
 * Records are usually static, initialised with RTONCE_INITIALIZER.  RTOnce is
 * the inline fast path (the record is done); RTOnceSlow is the full operation.
 */
#ifndef NELK_ONCE_H
#define NELK_ONCE_H

#include <nelk/types.h>
#include <nelk/err.h>
#include <nelk/semaphore.h>

RT_C_DECLS_BEGIN

/** The states of a run-once record. */
typedef enum RTONCESTATE
{
    RTONCESTATE_INVALID = 0,
    RTONCESTATE_UNINITIALIZED = 1,
    RTONCESTATE_BUSY_NO_SEM = 2,
    RTONCESTATE_BUSY_CREATING_SEM = 3,
    RTONCESTATE_BUSY_HAVE_SEM = 4,
    RTONCESTATE_BUSY_SPIN = 5,
    RTONCESTATE_DONE_CREATING_SEM = 6,
    RTONCESTATE_DONE_HAVE_SEM = 7,
    RTONCESTATE_DONE = 16
} RTONCESTATE;

/** Clean-up callback: user argument, whether lazy clean-up is allowed. */
typedef DECLCALLBACKPTR(void, PFNRTONCECLEANUP)(void *pvUser, bool fLazyCleanUpOk);
/** Initialisation function: user argument; returns the status every caller gets. */
typedef DECLCALLBACKPTR(int, PFNRTONCE)(void *pvUser);

/** A run-once record. */
typedef struct RTONCE
{
    /** The multi-event the waiters block on, made on demand. */
    RTSEMEVENTMULTI volatile    hEventMulti;
    /** References on the event. */
    int32_t volatile            cEventRefs;
    /** RTONCESTATE. */
    int32_t volatile            iState;
    /** The initialisation's status. */
    int32_t volatile            rc;
    /** The clean-up callback, while registered. */
    PFNRTONCECLEANUP volatile   pfnCleanUp;
    /** The clean-up callback's user argument. */
    void * volatile             pvUser;
    /** Node in the clean-up list (both links null while not in the list). */
    RTLISTNODE                  CleanUpNode;
} RTONCE;
typedef RTONCE *PRTONCE;

/** Static initialiser of a run-once record. */
#define RTONCE_INITIALIZER \
    { NIL_RTSEMEVENTMULTI, 0, RTONCESTATE_UNINITIALIZED, VERR_INTERNAL_ERROR, NULL, NULL, { NULL, NULL } }

RTDECL(int)  RTOnceSlow(PRTONCE pOnce, PFNRTONCE pfnOnce, PFNRTONCECLEANUP pfnCleanUp, void *pvUser) RT_NOEXCEPT;
RTDECL(void) RTOnceReset(PRTONCE pOnce) RT_NOEXCEPT;

/** Runs pfnOnce once for the record; later callers get the stored status. */
DECLINLINE(int) RTOnce(PRTONCE pOnce, PFNRTONCE pfnOnce, void *pvUser)
{
    if (__atomic_load_n(&pOnce->iState, __ATOMIC_ACQUIRE) == RTONCESTATE_DONE)
        return __atomic_load_n(&pOnce->rc, __ATOMIC_RELAXED);
    return RTOnceSlow(pOnce, pfnOnce, NULL, pvUser);
}

RT_C_DECLS_END

#endif /* NELK_ONCE_H */
