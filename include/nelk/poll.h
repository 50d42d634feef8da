/*
 * Poll sets: one thread waits until any of up to 64 pipe ends and sockets
 * becomes readable, writable or failed, and learns which one (by the id the
 * caller chose for it) and what happened.  Members stay owned by the caller;
 * a member must be removed from the set before it is closed.
 */
#ifndef NELK_POLL_H
#define NELK_POLL_H

#include <nelk/types.h>
#include <nelk/handle.h>

RT_C_DECLS_BEGIN

/** A poll set. */
typedef struct RTPOLLSETINTERNAL *RTPOLLSET;
typedef RTPOLLSET *PRTPOLLSET;
/** No poll set. */
#define NIL_RTPOLLSET               ((RTPOLLSET)0)

/** @name Poll events
 * @{ */
#define RTPOLL_EVT_READ             UINT32_C(0x00000001)
#define RTPOLL_EVT_WRITE            UINT32_C(0x00000002)
#define RTPOLL_EVT_ERROR            UINT32_C(0x00000004)
#define RTPOLL_EVT_VALID_MASK       UINT32_C(0x00000007)
#define RTPOLL_EVENT_READ           RTPOLL_EVT_READ
#define RTPOLL_EVENT_WRITE          RTPOLL_EVT_WRITE
#define RTPOLL_EVENT_ERROR          RTPOLL_EVT_ERROR
/** @} */

/** The most members a set holds. */
#define RTPOLL_SET_MAX              64

RTDECL(int)      RTPollSetCreate(PRTPOLLSET phPollSet) RT_NOEXCEPT;
RTDECL(int)      RTPollSetDestroy(RTPOLLSET hPollSet) RT_NOEXCEPT;
RTDECL(int)      RTPollSetAdd(RTPOLLSET hPollSet, PCRTHANDLE pHandle, uint32_t fEvents, uint32_t id) RT_NOEXCEPT;
RTDECL(int)      RTPollSetRemove(RTPOLLSET hPollSet, uint32_t id) RT_NOEXCEPT;
RTDECL(int)      RTPollSetQueryHandle(RTPOLLSET hPollSet, uint32_t id, PRTHANDLE pHandle) RT_NOEXCEPT;
RTDECL(uint32_t) RTPollSetGetCount(RTPOLLSET hPollSet) RT_NOEXCEPT;
RTDECL(int)      RTPollSetEventsChange(RTPOLLSET hPollSet, uint32_t id, uint32_t fEvents) RT_NOEXCEPT;
/** Waits for a member's events, resuming after interruptions; UINT32_MAX waits without limit. */
RTDECL(int)      RTPoll(RTPOLLSET hPollSet, RTMSINTERVAL cMillies, uint32_t *pfEvents, uint32_t *pid) RT_NOEXCEPT;
/** One wait; may answer VERR_INTERRUPTED. */
RTDECL(int)      RTPollNoResume(RTPOLLSET hPollSet, RTMSINTERVAL cMillies, uint32_t *pfEvents, uint32_t *pid) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_POLL_H */
