/*
 * Internal interface of the pipe layer for the poll sets: the wait handle of
 * an end, its ready events, and arming and disarming an end in a poll set
 * (a zero-byte read is kept pending on an armed read end, so its event is
 * signalled when data or the writer's end arrives).  Events are the poll
 * events: 1 read, 2 write, 4 error.  Also closing an end without its native
 * handle, and the counter behind the pipe-pair names, for tests that make a
 * name collide.
 */
#ifndef RT_R3_PIPE_INTERNAL_H
#define RT_R3_PIPE_INTERNAL_H

#include <nelk/pipe.h>

RT_C_DECLS_BEGIN

struct RTPOLLSETINTERNAL;

/** The native handle to wait on for the given events; VERR_INVALID_PARAMETER for a direction the end lacks. */
DECLHIDDEN(int)      rtPipePollGetWaitHandle(RTPIPE hPipe, uint32_t fEvents, intptr_t *phNative) RT_NOEXCEPT;
/** The events of fEvents that are ready now (error always counts). */
DECLHIDDEN(uint32_t) rtPipePollEvents(RTPIPE hPipe, uint32_t fEvents) RT_NOEXCEPT;
/** Arms the end for a poll set: ready events, 0 when armed (or with fNoWait), UINT32_MAX when busy or invalid. */
DECLHIDDEN(uint32_t) rtPipePollArm(RTPIPE hPipe, struct RTPOLLSETINTERNAL *pPollSet, uint32_t fEvents, bool fFinalEntry,
                                   bool fNoWait) RT_NOEXCEPT;
/** Disarms the end: the ready events (0 for an invalid handle). */
DECLHIDDEN(uint32_t) rtPipePollDisarm(RTPIPE hPipe, uint32_t fEvents, bool fFinalEntry, bool fHarvestEvents) RT_NOEXCEPT;

/** Closes an end like RTPipeClose but leaves its native handle open: for a
 *  record wrapped around a handle that someone else owns (a standard handle). */
DECLHIDDEN(int)      rtPipeCloseLeaveNative(RTPIPE hPipe) RT_NOEXCEPT;

/** The process-wide counter in the pipe-pair names (incremented before each attempt). */
extern DECLHIDDEN(uint32_t volatile) g_uRtPipeNameCounter;

RT_C_DECLS_END

#endif /* RT_R3_PIPE_INTERNAL_H */
