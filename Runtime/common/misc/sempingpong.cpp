/*
 * Ping-pong semaphores (RTSEMPINGPONG): two threads taking turns.  The ping
 * side speaks and waits for the answer; the pong side waits for the ping and
 * answers.  The turn moves 1 (ping may speak) -> 2 (ping spoke) -> 3 (pong may
 * speak) -> 4 (pong spoke) -> 1, always by atomic exchange; each side has an
 * auto-reset event to wait on.  A call made out of turn is refused with
 * VERR_SEM_OUT_OF_TURN, and a failed signal puts the turn back.
 */
#include <nelk/spinlock.h>
#include <nelk/err.h>

static inline uint32_t rtSemPPTurn(PRTSEMPINGPONG pPP)
{
    return __atomic_load_n(&pPP->enmSpeaker, __ATOMIC_ACQUIRE);
}

static inline void rtSemPPSetTurn(PRTSEMPINGPONG pPP, uint32_t enmTurn)
{
    (void)__atomic_exchange_n(&pPP->enmSpeaker, enmTurn, __ATOMIC_ACQ_REL);
}

/** A plausible record in one of the four live turns. */
static inline bool rtSemPPIsValid(PRTSEMPINGPONG pPP)
{
    if (!RT_VALID_PTR(pPP))
        return false;
    uint32_t const enmTurn = rtSemPPTurn(pPP);
    return enmTurn >= RTPINGPONGSPEAKER_PING && enmTurn <= RTPINGPONGSPEAKER_PING_SIGNALED;
}

RTDECL(int) RTSemPingPongInit(PRTSEMPINGPONG pPP) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pPP))
        return VERR_INVALID_PARAMETER;
    pPP->Ping = NIL_RTSEMEVENT;
    pPP->Pong = NIL_RTSEMEVENT;
    rtSemPPSetTurn(pPP, RTPINGPONGSPEAKER_PING);
    int rc = RTSemEventCreate(&pPP->Ping);
    if (RT_SUCCESS(rc))
    {
        rc = RTSemEventCreate(&pPP->Pong);
        if (RT_SUCCESS(rc))
            return VINF_SUCCESS;
        RTSemEventDestroy(pPP->Ping);
        pPP->Ping = NIL_RTSEMEVENT;
    }
    /* Leave the record looking uninitialised so that nothing uses the missing events. */
    rtSemPPSetTurn(pPP, RTPINGPONGSPEAKER_UNINITIALIZE);
    return rc;
}

RTDECL(int) RTSemPingPongDelete(PRTSEMPINGPONG pPP) RT_NOEXCEPT
{
    if (!pPP)
        return VINF_SUCCESS;
    if (!rtSemPPIsValid(pPP))
        return VERR_INVALID_PARAMETER;
    rtSemPPSetTurn(pPP, RTPINGPONGSPEAKER_UNINITIALIZE);
    int rc = RTSemEventDestroy(pPP->Ping);
    int rc2 = RTSemEventDestroy(pPP->Pong);
    pPP->Ping = NIL_RTSEMEVENT;
    pPP->Pong = NIL_RTSEMEVENT;
    return RT_FAILURE(rc) ? rc : rc2;
}

/** Speaks in turn @a enmMine: hands the turn on to @a enmSpoken and wakes the other side. */
static int rtSemPPSpeak(PRTSEMPINGPONG pPP, uint32_t enmMine, uint32_t enmSpoken, RTSEMEVENT hOtherSide)
{
    if (rtSemPPTurn(pPP) != enmMine)
        return VERR_SEM_OUT_OF_TURN;
    rtSemPPSetTurn(pPP, enmSpoken);
    int rc = RTSemEventSignal(hOtherSide);
    if (RT_FAILURE(rc))
        rtSemPPSetTurn(pPP, enmMine);
    return rc;
}

/** Waits on @a hMySide unless the turn is @a enmMine already; takes turn @a enmMine on success. */
static int rtSemPPWait(PRTSEMPINGPONG pPP, uint32_t enmMine, RTSEMEVENT hMySide, RTMSINTERVAL cMillies)
{
    if (rtSemPPTurn(pPP) == enmMine)
        return VERR_SEM_OUT_OF_TURN;
    int rc = RTSemEventWait(hMySide, cMillies);
    if (RT_SUCCESS(rc))
        rtSemPPSetTurn(pPP, enmMine);
    return rc;
}

RTDECL(int) RTSemPing(PRTSEMPINGPONG pPP) RT_NOEXCEPT
{
    if (!rtSemPPIsValid(pPP))
        return VERR_INVALID_PARAMETER;
    return rtSemPPSpeak(pPP, RTPINGPONGSPEAKER_PING, RTPINGPONGSPEAKER_PONG_SIGNALED, pPP->Pong);
}

RTDECL(int) RTSemPong(PRTSEMPINGPONG pPP) RT_NOEXCEPT
{
    if (!rtSemPPIsValid(pPP))
        return VERR_INVALID_PARAMETER;
    return rtSemPPSpeak(pPP, RTPINGPONGSPEAKER_PONG, RTPINGPONGSPEAKER_PING_SIGNALED, pPP->Ping);
}

RTDECL(int) RTSemPingWait(PRTSEMPINGPONG pPP, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    if (!rtSemPPIsValid(pPP))
        return VERR_INVALID_PARAMETER;
    return rtSemPPWait(pPP, RTPINGPONGSPEAKER_PING, pPP->Ping, cMillies);
}

RTDECL(int) RTSemPongWait(PRTSEMPINGPONG pPP, RTMSINTERVAL cMillies) RT_NOEXCEPT
{
    if (!rtSemPPIsValid(pPP))
        return VERR_INVALID_PARAMETER;
    return rtSemPPWait(pPP, RTPINGPONGSPEAKER_PONG, pPP->Pong, cMillies);
}
