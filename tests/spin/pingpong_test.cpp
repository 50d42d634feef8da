/*
 * Tests of the ping-pong semaphore: the turns and the calls refused out of
 * turn, bad and uninitialised records, a failed signal putting the turn
 * back, a wait that times out, and two threads taking turns.
 */
#include <gtest/gtest.h>

#include <nelk/spinlock.h>
#include <nelk/err.h>
#include <platform/faultinject.h>
#include <windows.h>

#include <thread>

// Plays both sides from one thread by writing enmSpeaker directly. The waits in the table loop use
// a time-out of 0, so a call that is allowed but has no signal returns VERR_TIMEOUT instead of
// blocking. In the table VERR_TIMEOUT therefore means the turn permits the wait, and
// VERR_SEM_OUT_OF_TURN that it does not.
TEST(PingPong, TurnsInOneThread)
{
    RTSEMPINGPONG PP;
    ASSERT_EQ(RTSemPingPongInit(&PP), VINF_SUCCESS);
    EXPECT_EQ(PP.enmSpeaker, (uint32_t)RTPINGPONGSPEAKER_PING);
    EXPECT_NE(PP.Ping, NIL_RTSEMEVENT);
    EXPECT_NE(PP.Pong, NIL_RTSEMEVENT);

    /* Which calls each turn allows. */
    static const struct { uint32_t enmTurn; int rcPing, rcPong, rcPingWait, rcPongWait; } s_aCases[] =
    {
        { RTPINGPONGSPEAKER_PING,          VINF_SUCCESS,         VERR_SEM_OUT_OF_TURN, VERR_SEM_OUT_OF_TURN, VERR_TIMEOUT },
        { RTPINGPONGSPEAKER_PONG_SIGNALED, VERR_SEM_OUT_OF_TURN, VERR_SEM_OUT_OF_TURN, VERR_TIMEOUT,         VERR_TIMEOUT },
        { RTPINGPONGSPEAKER_PONG,          VERR_SEM_OUT_OF_TURN, VINF_SUCCESS,         VERR_TIMEOUT,         VERR_SEM_OUT_OF_TURN },
        { RTPINGPONGSPEAKER_PING_SIGNALED, VERR_SEM_OUT_OF_TURN, VERR_SEM_OUT_OF_TURN, VERR_TIMEOUT,         VERR_TIMEOUT },
    };
    for (auto const &Case : s_aCases)
    {
        PP.enmSpeaker = Case.enmTurn;
        // The waits come before the signals because they rely on both events being unsignalled; a
        // wait that got a signal would also move the turn on.
        EXPECT_EQ(RTSemPingWait(&PP, 0), Case.rcPingWait) << Case.enmTurn;
        EXPECT_EQ(RTSemPongWait(&PP, 0), Case.rcPongWait) << Case.enmTurn;
        EXPECT_EQ(PP.enmSpeaker, Case.enmTurn);
        int rc = RTSemPing(&PP);
        EXPECT_EQ(rc, Case.rcPing) << Case.enmTurn;
        if (RT_SUCCESS(rc))
        {
            EXPECT_EQ(PP.enmSpeaker, (uint32_t)RTPINGPONGSPEAKER_PONG_SIGNALED);
            // Waiting on the event itself takes the signal without going through RTSemPongWait, so
            // the turn is not advanced. A signal left behind would let RTSemPongWait succeed in
            // the next row, where a time-out is expected.
            EXPECT_EQ(RTSemEventWait(PP.Pong, 0), VINF_SUCCESS);     /* consume the signal */
            // The successful ping moved the turn to PONG_SIGNALED; put it back so that RTSemPong
            // is also tried from the turn of this row.
            PP.enmSpeaker = Case.enmTurn;
        }
        rc = RTSemPong(&PP);
        EXPECT_EQ(rc, Case.rcPong) << Case.enmTurn;
        if (RT_SUCCESS(rc))
        {
            EXPECT_EQ(PP.enmSpeaker, (uint32_t)RTPINGPONGSPEAKER_PING_SIGNALED);
            EXPECT_EQ(RTSemEventWait(PP.Ping, 0), VINF_SUCCESS);
        }
    }

    /* A full round: 1 -> 2 -> 3 -> 4 -> 1. */
    PP.enmSpeaker = RTPINGPONGSPEAKER_PING;
    EXPECT_EQ(RTSemPing(&PP), VINF_SUCCESS);
    EXPECT_EQ(RTSemPing(&PP), VERR_SEM_OUT_OF_TURN);           /* twice in a row */
    // A wait of 0 is enough here, since the ping has already signalled the event.
    EXPECT_EQ(RTSemPongWait(&PP, 0), VINF_SUCCESS);
    EXPECT_EQ(PP.enmSpeaker, (uint32_t)RTPINGPONGSPEAKER_PONG);
    EXPECT_EQ(RTSemPong(&PP), VINF_SUCCESS);
    EXPECT_EQ(PP.enmSpeaker, (uint32_t)RTPINGPONGSPEAKER_PING_SIGNALED);
    // The indefinite wait cannot hang: the pong just before it left the Ping event signalled.
    EXPECT_EQ(RTSemPingWait(&PP, RT_INDEFINITE_WAIT), VINF_SUCCESS);
    EXPECT_EQ(PP.enmSpeaker, (uint32_t)RTPINGPONGSPEAKER_PING);

    EXPECT_EQ(RTSemPingPongDelete(&PP), VINF_SUCCESS);
    // Deleting resets the turn, and that is what makes the later ping and the second delete fail
    // as invalid.
    EXPECT_EQ(PP.enmSpeaker, (uint32_t)RTPINGPONGSPEAKER_UNINITIALIZE);
    EXPECT_EQ(RTSemPing(&PP), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTSemPingPongDelete(&PP), VERR_INVALID_PARAMETER);
}

TEST(PingPong, BadRecords)
{
    RTSEMPINGPONG PP = {};
    // Null, an address in the lowest page and 2^47, which lies just above the x64 user address
    // range. None can be read, so each call has to reject the pointer before it looks at the turn.
    PRTSEMPINGPONG const apBad[] = { NULL, (PRTSEMPINGPONG)(uintptr_t)0x100, (PRTSEMPINGPONG)((uintptr_t)1 << 47) };
    for (PRTSEMPINGPONG pBad : apBad)
    {
        EXPECT_EQ(RTSemPing(pBad), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTSemPong(pBad), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTSemPingWait(pBad, 0), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTSemPongWait(pBad, 0), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTSemPingPongInit(pBad), VERR_INVALID_PARAMETER);
    }
    // Null is accepted by the delete alone; the other bad pointer is refused there as well.
    EXPECT_EQ(RTSemPingPongDelete(NULL), VINF_SUCCESS);
    EXPECT_EQ(RTSemPingPongDelete((PRTSEMPINGPONG)(uintptr_t)0x100), VERR_INVALID_PARAMETER);

    /* Never initialised (turn 0) and out-of-range turns. */
    for (uint32_t enmTurn : { 0u, 5u, 0xffffffffu })
    {
        // The valid turns are 1 to 4, so 0 and 5 are the nearest values outside them. The events
        // in this zeroed record are never created, so the turn has to be checked before they are
        // used.
        PP.enmSpeaker = enmTurn;
        EXPECT_EQ(RTSemPingPongDelete(&PP), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTSemPing(&PP), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTSemPong(&PP), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTSemPingWait(&PP, 0), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTSemPongWait(&PP, 0), VERR_INVALID_PARAMETER);
    }
}

TEST(PingPong, Failures)
{
    /* An event that cannot be created fails the initialisation and leaves the record unusable. */
    RTSEMPINGPONG PP;
    platFaultInject("CreateEventW", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(RTSemPingPongInit(&PP), VERR_NO_MEMORY);
    platFaultReset();
    // PP has no initialiser, so this value must have been written by the failed RTSemPingPongInit
    // itself.
    EXPECT_EQ(PP.enmSpeaker, (uint32_t)RTPINGPONGSPEAKER_UNINITIALIZE);
    EXPECT_EQ(RTSemPing(&PP), VERR_INVALID_PARAMETER);

    /* A failed signal puts the turn back. */
    ASSERT_EQ(RTSemPingPongInit(&PP), VINF_SUCCESS);
    // If the turn stayed at PONG_SIGNALED after a failed signal, the pong side would wait for an
    // event nobody set, and another ping would be out of turn. With the turn back at PING the
    // caller can simply retry, as the next ping does.
    platFaultInject("SetEvent", ERROR_INVALID_HANDLE, 1);
    EXPECT_TRUE(RT_FAILURE(RTSemPing(&PP)));
    platFaultReset();
    EXPECT_EQ(PP.enmSpeaker, (uint32_t)RTPINGPONGSPEAKER_PING);
    EXPECT_EQ(RTSemPing(&PP), VINF_SUCCESS);
    // Takes the turn to PONG, the only one from which RTSemPong gets as far as signalling.
    EXPECT_EQ(RTSemPongWait(&PP, 0), VINF_SUCCESS);
    platFaultInject("SetEvent", ERROR_INVALID_HANDLE, 1);
    EXPECT_TRUE(RT_FAILURE(RTSemPong(&PP)));
    platFaultReset();
    EXPECT_EQ(PP.enmSpeaker, (uint32_t)RTPINGPONGSPEAKER_PONG);

    /* A wait that times out keeps the turn. */
    auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(RTSemPingWait(&PP, 30), VERR_TIMEOUT);
    // The cast drops fractions of a millisecond, so a wait that ends at 29.9 ms counts as 29; the
    // bound leaves room for that.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count(), 29);
    EXPECT_EQ(PP.enmSpeaker, (uint32_t)RTPINGPONGSPEAKER_PONG);
    EXPECT_EQ(RTSemPingPongDelete(&PP), VINF_SUCCESS);
}

// Each side adds 1 to uShared only during its own turn, so the value tells whose turn it is. In
// round i = 3 the main thread finds 6 and leaves 7, then the pong thread finds 7 and leaves 8. A
// turn taken twice or too early breaks this sequence.
TEST(PingPong, TwoThreadsTakeTurns)
{
    RTSEMPINGPONG PP;
    ASSERT_EQ(RTSemPingPongInit(&PP), VINF_SUCCESS);
    unsigned const cRounds = 2000;
    // Not atomic: the semaphore hand-over is what keeps the two threads from touching it at the
    // same time.
    unsigned volatile uShared = 0;
    /* The pong side starts waiting before the first ping. */
    std::thread Pong([&] {
        for (unsigned i = 0; i < cRounds; i++)
        {
            ASSERT_EQ(RTSemPongWait(&PP, RT_INDEFINITE_WAIT), VINF_SUCCESS);
            ASSERT_EQ(uShared, 2 * i + 1);
            uShared = uShared + 1;
            ASSERT_EQ(RTSemPong(&PP), VINF_SUCCESS);
        }
    });
    for (unsigned i = 0; i < cRounds; i++)
    {
        ASSERT_EQ(uShared, 2 * i);
        uShared = uShared + 1;
        ASSERT_EQ(RTSemPing(&PP), VINF_SUCCESS);
        // Waiting for the answer before the next round keeps the main thread from pinging out of
        // turn.
        ASSERT_EQ(RTSemPingWait(&PP, RT_INDEFINITE_WAIT), VINF_SUCCESS);
    }
    Pong.join();
    EXPECT_EQ(uShared, 2 * cRounds);
    // The last RTSemPingWait took the turn from PING_SIGNALED back to PING, so the record ends as
    // it began.
    EXPECT_EQ(PP.enmSpeaker, (uint32_t)RTPINGPONGSPEAKER_PING);
    EXPECT_EQ(RTSemPingPongDelete(&PP), VINF_SUCCESS);
}
