/*
 * Tests of poll sets over pipe ends and UDP sockets: argument checks, ids,
 * the limit of 64 members, a set busy in another thread, two ready members,
 * the empty set, timeouts, a socket entered twice and a wake-up by data that
 * arrives while the set waits.
 */
#include <gtest/gtest.h>

#include <nelk/poll.h>
#include <nelk/err.h>
#include <nelk/file.h>
#include <nelk/initterm.h>
#include <nelk/pipe.h>
#include <nelk/socket.h>
#include <nelk/thread.h>
#include <nelk/time.h>

#include "internal/socket.h"

#include <winsock2.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

/** A UDP socket bound to 127.0.0.1 on a port the system picks (writable at once, readable once sent to). */
struct UdpSocket
{
    // Owned by the struct: the constructor opens it and the destructor closes it. Copying a
    // UdpSocket would close the same handle twice, so tests keep it as a local and pass on only
    // handle().
    RTSOCKET  hSocket = NIL_RTSOCKET;
    // Holds the address to bind at first, with port 0, and the address actually bound once the
    // constructor is through.
    RTNETADDR Addr;
    UdpSocket()
    {
        std::memset(&Addr, 0, sizeof(Addr));
        Addr.enmType = RTNETADDRTYPE_IPV4;
        Addr.uAddr.IPv4.au8[0] = 127;
        Addr.uAddr.IPv4.au8[3] = 1;
        EXPECT_EQ(rtSocketOpen(&hSocket, AF_INET, SOCK_DGRAM, IPPROTO_UDP), VINF_SUCCESS);
        EXPECT_EQ(rtSocketBindAddress(hSocket, &Addr), VINF_SUCCESS);
        // Reads the address back over the requested one. Without this Addr would keep port 0 and
        // sendSelf would have no port to send to.
        EXPECT_EQ(RTSocketGetLocalAddress(hSocket, &Addr), VINF_SUCCESS);
    }
    ~UdpSocket() { RTSocketClose(hSocket); }
    /** Sends one byte to this socket from another one (an armed member refuses transfers of its own). */
    void sendSelf()
    {
        RTSOCKET hSender = NIL_RTSOCKET;
        EXPECT_EQ(rtSocketOpen(&hSender, AF_INET, SOCK_DGRAM, IPPROTO_UDP), VINF_SUCCESS);
        // One call is one datagram of one byte, so a single one-byte read empties the socket
        // again. The tests that drain a socket count on this.
        EXPECT_EQ(RTSocketWriteTo(hSender, "x", 1, &Addr), VINF_SUCCESS);
        RTSocketClose(hSender);
    }
    // Wraps the socket for RTPollSetAdd. The record only refers to the socket, which must stay
    // open for as long as a set waits on it.
    RTHANDLE handle() const
    {
        // The record starts uninitialised, so the type and the union member that belongs to it
        // have to be set together.
        RTHANDLE h;
        h.enmType   = RTHANDLETYPE_SOCKET;
        h.u.hSocket = hSocket;
        return h;
    }
};

// Counterpart of UdpSocket::handle() for pipe ends. It takes NIL_RTPIPE as well, which the
// argument tests use, and leaves ownership of the pipe with the caller.
RTHANDLE pipeHandle(RTPIPE hPipe)
{
    RTHANDLE h;
    h.enmType = RTHANDLETYPE_PIPE;
    h.u.hPipe = hPipe;
    return h;
}

// Gives each test a new empty set and an empty pipe. Google Test makes a new fixture object per
// test, so no members or pipe data carry over from one test to the next.
class PollSet : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { RTR3InitExeNoArguments(0); }
    void SetUp() override
    {
        // The fatal form keeps the test body from running without a set. TearDown still runs then,
        // which is why the fields start out as nil.
        ASSERT_EQ(RTPollSetCreate(&m_hSet), VINF_SUCCESS);
        ASSERT_EQ(RTPipeCreate(&m_hRead, &m_hWrite, 0), VINF_SUCCESS);
    }
    void TearDown() override
    {
        // Several tests return with members still entered, so destroying has to succeed on a set
        // that isn't empty.
        EXPECT_EQ(RTPollSetDestroy(m_hSet), VINF_SUCCESS);
        RTPipeClose(m_hRead);
        // A test that closes an end itself must set the field to nil, as EmptySetAndTimeouts does,
        // or the same handle would be closed a second time here.
        RTPipeClose(m_hWrite);
    }
    RTPOLLSET m_hSet  = NIL_RTPOLLSET;
    RTPIPE    m_hRead = NIL_RTPIPE;
    RTPIPE    m_hWrite = NIL_RTPIPE;
};

TEST(PollSetArgs, CreateDestroyAndBadSets)
{
    // This test does not use the fixture, so it has to start the runtime itself.
    RTR3InitExeNoArguments(0);
    EXPECT_EQ(RTPollSetCreate(nullptr), VERR_INVALID_POINTER);
    // A small non-null address has to be caught by the pointer check and not only by a comparison
    // with null.
    EXPECT_EQ(RTPollSetCreate((PRTPOLLSET)(uintptr_t)16), VERR_INVALID_POINTER);
    EXPECT_EQ(RTPollSetDestroy(NIL_RTPOLLSET), VINF_SUCCESS);

    /* A record that does not carry the live magic is no set. */
    uint64_t au64Fake[8] = { 0 };
    // The array gives the handle check 64 readable zero bytes to look at, so the refusals below
    // come from the contents and not from an unreadable address.
    RTPOLLSET const hFake = (RTPOLLSET)(void *)au64Fake;
    // On a live set a nil pipe is accepted, as the next test shows, so the error from the add
    // below can only be about the set.
    RTHANDLE h = pipeHandle(NIL_RTPIPE);
    EXPECT_EQ(RTPollSetDestroy(hFake), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTPollSetAdd(hFake, &h, RTPOLL_EVT_READ, 1), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTPollSetRemove(hFake, 1), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTPollSetQueryHandle(hFake, 1, &h), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTPollSetEventsChange(hFake, 1, RTPOLL_EVT_READ), VERR_INVALID_HANDLE);
    // The count has no separate status code, so UINT32_MAX stands for failure. A busy set answers
    // the same way, which the threaded tests use.
    EXPECT_EQ(RTPollSetGetCount(hFake), UINT32_MAX);
    EXPECT_EQ(RTPoll(hFake, 0, nullptr, nullptr), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTPollNoResume(hFake, 0, nullptr, nullptr), VERR_INVALID_HANDLE);
}

TEST_F(PollSet, AddChecksAndIds)
{
    RTHANDLE hRead = pipeHandle(m_hRead);
    struct Case { const char *pszWhat; PCRTHANDLE pHandle; uint32_t fEvents; uint32_t id; int rc; };
    // The value is cast in because 5 is not a type the add accepts. It must be refused for the
    // type alone.
    RTHANDLE hBadType;  hBadType.enmType = (RTHANDLETYPE)5; hBadType.u.uInt = 0;
    RTHANDLE hThread;   hThread.enmType = RTHANDLETYPE_THREAD; hThread.u.hThread = RTThreadSelf();
    RTHANDLE hFile;     hFile.enmType = RTHANDLETYPE_FILE;
    // A file that is really open makes sure that the refusal is about the kind of handle and not
    // about a bad one.
    ASSERT_EQ(RTFileOpenBitBucket(&hFile.u.hFile, RTFILE_OPEN_READ), VINF_SUCCESS);
    RTHANDLE hNilPipe = pipeHandle(NIL_RTPIPE);
    RTHANDLE hNilSock;  hNilSock.enmType = RTHANDLETYPE_SOCKET; hNilSock.u.hSocket = NIL_RTSOCKET;
    // Each row departs from a valid call in one respect. The null record, the nil pipe and the nil
    // socket report success although they enter nothing, which the count after the loop confirms.
    Case const aCases[] =
    {
        { "events 0",          &hRead,    0,                1,          VERR_INVALID_PARAMETER },
        { "events 8",          &hRead,    8,                1,          VERR_INVALID_PARAMETER },
        { "id UINT32_MAX",     &hRead,    RTPOLL_EVT_READ,  UINT32_MAX, VERR_INVALID_PARAMETER },
        { "null record",       nullptr,   RTPOLL_EVT_READ,  1,          VINF_SUCCESS },
        { "bad pointer",       (PCRTHANDLE)(uintptr_t)64, RTPOLL_EVT_READ, 1, VERR_INVALID_POINTER },
        { "type 5",            &hBadType, RTPOLL_EVT_READ,  1,          VERR_INVALID_PARAMETER },
        { "thread",            &hThread,  RTPOLL_EVT_READ,  1,          VERR_POLL_HANDLE_NOT_POLLABLE },
        { "file",              &hFile,    RTPOLL_EVT_READ,  1,          VERR_POLL_HANDLE_NOT_POLLABLE },
        { "nil pipe",          &hNilPipe, RTPOLL_EVT_READ,  1,          VINF_SUCCESS },
        { "null socket",       &hNilSock, RTPOLL_EVT_READ,  1,          VINF_SUCCESS },
        { "write on read end", &hRead,    RTPOLL_EVT_WRITE, 1,          VERR_INVALID_PARAMETER },
    };
    for (Case const &C : aCases)
        EXPECT_EQ(RTPollSetAdd(m_hSet, C.pHandle, C.fEvents, C.id), C.rc) << C.pszWhat;
    // Three rows returned success with the same id 1. Had one of them really been entered, the
    // next would have met a duplicate id and the count would not be 0.
    EXPECT_EQ(RTPollSetGetCount(m_hSet), 0u);
    EXPECT_EQ(RTFileClose(hFile.u.hFile), VINF_SUCCESS);

    /* Ids are unique; queries, event changes and removal go by id. */
    EXPECT_EQ(RTPollSetAdd(m_hSet, &hRead, RTPOLL_EVT_READ, 7), VINF_SUCCESS);
    // It is the id that clashes and not the handle: LimitOf64 enters one handle many times under
    // different ids.
    EXPECT_EQ(RTPollSetAdd(m_hSet, &hRead, RTPOLL_EVT_READ, 7), VERR_POLL_HANDLE_ID_EXISTS);
    EXPECT_EQ(RTPollSetGetCount(m_hSet), 1u);
    RTHANDLE hOut;
    // Cleared first so that the type and pipe compared below must have been filled in by the
    // query.
    std::memset(&hOut, 0, sizeof(hOut));
    EXPECT_EQ(RTPollSetQueryHandle(m_hSet, 7, &hOut), VINF_SUCCESS);
    EXPECT_EQ(hOut.enmType, RTHANDLETYPE_PIPE);
    EXPECT_EQ(hOut.u.hPipe, m_hRead);
    // The output is optional, so a null one makes the query a plain test for whether the id
    // exists. A bad non-null pointer is still refused.
    EXPECT_EQ(RTPollSetQueryHandle(m_hSet, 7, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTPollSetQueryHandle(m_hSet, 7, (PRTHANDLE)(uintptr_t)64), VERR_INVALID_POINTER);
    EXPECT_EQ(RTPollSetQueryHandle(m_hSet, 8, &hOut), VERR_POLL_HANDLE_ID_NOT_FOUND);
    // Id 8 is legal but unused and so not found, while UINT32_MAX can't be an id at all and counts
    // as a bad parameter.
    EXPECT_EQ(RTPollSetQueryHandle(m_hSet, UINT32_MAX, &hOut), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTPollSetEventsChange(m_hSet, 7, RTPOLL_EVT_READ | RTPOLL_EVT_ERROR), VINF_SUCCESS);
    EXPECT_EQ(RTPollSetEventsChange(m_hSet, 7, 0), VERR_INVALID_PARAMETER);
    // 9 contains the bit 8 that the add refused above, so the event check has to look at the whole
    // mask and not just for some known bit.
    EXPECT_EQ(RTPollSetEventsChange(m_hSet, 7, 9), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTPollSetEventsChange(m_hSet, UINT32_MAX, RTPOLL_EVT_READ), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTPollSetEventsChange(m_hSet, 8, RTPOLL_EVT_READ), VERR_POLL_HANDLE_ID_NOT_FOUND);
    EXPECT_EQ(RTPollSetRemove(m_hSet, UINT32_MAX), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTPollSetRemove(m_hSet, 8), VERR_POLL_HANDLE_ID_NOT_FOUND);
    EXPECT_EQ(RTPollSetRemove(m_hSet, 7), VINF_SUCCESS);
    // The first removal gave the id up, so the second finds nothing.
    EXPECT_EQ(RTPollSetRemove(m_hSet, 7), VERR_POLL_HANDLE_ID_NOT_FOUND);
    EXPECT_EQ(RTPollSetGetCount(m_hSet), 0u);
}

TEST_F(PollSet, LimitOf64)
{
    /* One socket entered 64 times under different ids fills the set; removal makes room again. */
    UdpSocket Sock;
    RTHANDLE h = Sock.handle();
    // Ids 0 to 63 go in by order of entry, so in this part of the test an id equals the member's
    // position in the set.
    for (uint32_t id = 0; id < RTPOLL_SET_MAX; id++)
        ASSERT_EQ(RTPollSetAdd(m_hSet, &h, RTPOLL_EVT_READ, id), VINF_SUCCESS) << id;
    // Id 100 is not in use, so only the number of members can be the reason for the refusal.
    EXPECT_EQ(RTPollSetAdd(m_hSet, &h, RTPOLL_EVT_READ, 100), VERR_POLL_SET_IS_FULL);
    EXPECT_EQ(RTPollSetGetCount(m_hSet), 64u);
    // 99 is a marker: the 0 expected after the timeout shows that the events are written on that
    // path too.
    uint32_t fEvents = 99, id = 99;
    EXPECT_EQ(RTPoll(m_hSet, 0, &fEvents, &id), VERR_TIMEOUT);
    EXPECT_EQ(fEvents, 0u);
    Sock.sendSelf();
    EXPECT_EQ(RTPoll(m_hSet, 5000, &fEvents, &id), VINF_SUCCESS);
    EXPECT_EQ(fEvents, RTPOLL_EVT_READ);
    // One datagram makes all 64 entries ready, since they share the socket. The first entry is the
    // one reported.
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(RTPollSetRemove(m_hSet, 0), VINF_SUCCESS);
    EXPECT_EQ(RTPollSetAdd(m_hSet, &h, RTPOLL_EVT_READ, 100), VINF_SUCCESS);
    EXPECT_EQ(RTPoll(m_hSet, 5000, &fEvents, &id), VINF_SUCCESS);
    // Id 0 is gone and id 100 took the free place. Id 1 being reported shows that the new member
    // went behind the others and not into the front slot.
    EXPECT_EQ(id, 1u);
    while (RTPollSetGetCount(m_hSet) > 0)
    {
        RTHANDLE hAny;
        uint32_t idAny = 0;
        // Members can't be listed, so ids are probed upwards from 0. Ids 1 to 63 and 100 are left;
        // for the last one 100 probes fail before 100 is found. The bound of 200 ends the search
        // if nothing answers.
        while (RTPollSetQueryHandle(m_hSet, idAny, &hAny) != VINF_SUCCESS && idAny < 200)
            idAny++;
        ASSERT_EQ(RTPollSetRemove(m_hSet, idAny), VINF_SUCCESS);
    }
}

TEST_F(PollSet, EmptySetAndTimeouts)
{
    // With no members nothing could ever end an unlimited wait, so the call must fail at once
    // instead of hanging.
    EXPECT_EQ(RTPoll(m_hSet, RT_INDEFINITE_WAIT, nullptr, nullptr), VERR_DEADLOCK);
    EXPECT_EQ(RTPollNoResume(m_hSet, RT_INDEFINITE_WAIT, nullptr, nullptr), VERR_DEADLOCK);
    uint64_t msStart = RTTimeMilliTS();
    EXPECT_EQ(RTPoll(m_hSet, 50, nullptr, nullptr), VERR_TIMEOUT);
    uint64_t msElapsed = RTTimeMilliTS() - msStart;
    // With a limit the empty set simply waits it out. The lower bound leaves 5 ms for clock
    // granularity, and the wide upper one tolerates a loaded machine.
    EXPECT_GE(msElapsed, 45u);
    EXPECT_LT(msElapsed, 2000u);

    /* A pipe with nothing in it: zero timeout answers at once, a limited one after about that long. */
    RTHANDLE h = pipeHandle(m_hRead);
    ASSERT_EQ(RTPollSetAdd(m_hSet, &h, RTPOLL_EVT_READ, 3), VINF_SUCCESS);
    uint32_t fEvents = 99;
    EXPECT_EQ(RTPoll(m_hSet, 0, &fEvents, nullptr), VERR_TIMEOUT);
    EXPECT_EQ(fEvents, 0u);
    msStart = RTTimeMilliTS();
    EXPECT_EQ(RTPoll(m_hSet, 100, &fEvents, nullptr), VERR_TIMEOUT);
    msElapsed = RTTimeMilliTS() - msStart;
    EXPECT_GE(msElapsed, 95u);
    EXPECT_LT(msElapsed, 3000u);

    /* Data: ready at once with a zero timeout; still ready afterwards (nothing was read). */
    size_t cbWritten = 0;
    ASSERT_EQ(RTPipeWrite(m_hWrite, "abc", 3, &cbWritten), VINF_SUCCESS);
    uint32_t id = 0;
    for (RTMSINTERVAL cMillies : { 0u, 1000u, RT_INDEFINITE_WAIT })
    {
        // Reset each round so that values left by the round before can't satisfy the checks.
        fEvents = 0; id = 0;
        EXPECT_EQ(RTPoll(m_hSet, cMillies, &fEvents, &id), VINF_SUCCESS) << cMillies;
        EXPECT_EQ(fEvents, RTPOLL_EVT_READ);
        EXPECT_EQ(id, 3u);
    }
    /* The writer's end going away is an error event on the read end. */
    EXPECT_EQ(RTPipeClose(m_hWrite), VINF_SUCCESS);
    // Keeps TearDown from closing the handle again.
    m_hWrite = NIL_RTPIPE;
    char abBuf[8];
    size_t cbRead = 0;
    // Takes out the 3 bytes still in the pipe, so that the wait below sees only the closed far
    // end.
    EXPECT_EQ(RTPipeRead(m_hRead, abBuf, sizeof(abBuf), &cbRead), VINF_SUCCESS);
    EXPECT_EQ(RTPoll(m_hSet, 5000, &fEvents, &id), VINF_SUCCESS);
    // The member was entered for read events only; the error is reported without having been asked
    // for.
    EXPECT_EQ(fEvents, RTPOLL_EVT_ERROR);
    EXPECT_EQ(RTPollSetRemove(m_hSet, 3), VINF_SUCCESS);
}

TEST_F(PollSet, WakesOnDataWhileWaiting)
{
    UdpSocket Sock;
    RTHANDLE hPipe = pipeHandle(m_hRead);
    RTHANDLE hSock = Sock.handle();
    ASSERT_EQ(RTPollSetAdd(m_hSet, &hPipe, RTPOLL_EVT_READ, 1), VINF_SUCCESS);
    ASSERT_EQ(RTPollSetAdd(m_hSet, &hSock, RTPOLL_EVT_READ, 2), VINF_SUCCESS);

    /* The pipe wakes the waiter. */
    std::thread Writer([&] {
        // Gives the main thread time to enter the wait, so that the write has to wake it and is
        // not simply found there.
        RTThreadSleep(100);
        size_t cbWritten = 0;
        EXPECT_EQ(RTPipeWrite(m_hWrite, "z", 1, &cbWritten), VINF_SUCCESS);
    });
    uint32_t fEvents = 0, id = 0;
    uint64_t const msStart = RTTimeMilliTS();
    EXPECT_EQ(RTPoll(m_hSet, RT_INDEFINITE_WAIT, &fEvents, &id), VINF_SUCCESS);
    // The clock starts after the thread does, so part of the 100 ms may already be over; 50 ms
    // still shows that the call really waited.
    EXPECT_GE(RTTimeMilliTS() - msStart, 50u);
    Writer.join();
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(fEvents, RTPOLL_EVT_READ);
    char ch;
    size_t cbRead = 0;
    // The byte has to be read. The pipe was entered first and would otherwise still be ready and
    // be reported again instead of the socket.
    EXPECT_EQ(RTPipeRead(m_hRead, &ch, 1, &cbRead), VINF_SUCCESS);
    EXPECT_EQ(cbRead, 1u);

    /* So does the socket. */
    std::thread Sender([&] { RTThreadSleep(100); Sock.sendSelf(); });
    fEvents = 0; id = 0;
    EXPECT_EQ(RTPoll(m_hSet, 10000, &fEvents, &id), VINF_SUCCESS);
    Sender.join();
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(fEvents, RTPOLL_EVT_READ);
}

TEST_F(PollSet, TwoReadyMembersLowerIndexFirst)
{
    UdpSocket SockA, SockB;
    RTHANDLE hA = SockA.handle(), hB = SockB.handle();
    ASSERT_EQ(RTPollSetAdd(m_hSet, &hA, RTPOLL_EVT_READ, 10), VINF_SUCCESS);
    ASSERT_EQ(RTPollSetAdd(m_hSet, &hB, RTPOLL_EVT_READ, 20), VINF_SUCCESS);
    SockB.sendSelf();
    uint32_t fEvents = 0, id = 0;
    EXPECT_EQ(RTPoll(m_hSet, 5000, &fEvents, &id), VINF_SUCCESS);
    // Only the second member is ready, so a first member without events must not hide it.
    EXPECT_EQ(id, 20u);
    SockA.sendSelf();
    // Both are ready now. Three equal answers show that the lower position wins each time and that
    // the set does not take turns.
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(RTPoll(m_hSet, 5000, &fEvents, &id), VINF_SUCCESS);
        EXPECT_EQ(id, 10u);
        EXPECT_EQ(fEvents, RTPOLL_EVT_READ);
    }
    /* Once the first is drained, the second's events are still there. */
    char ch;
    size_t cbRead = 0;
    // Reads the only datagram SockA was sent, which leaves SockB as the one ready member.
    EXPECT_EQ(RTSocketReadFrom(SockA.hSocket, &ch, 1, &cbRead, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTPoll(m_hSet, 5000, &fEvents, &id), VINF_SUCCESS);
    EXPECT_EQ(id, 20u);
    EXPECT_EQ(fEvents, RTPOLL_EVT_READ);
}

TEST_F(PollSet, OneSocketEnteredTwice)
{
    UdpSocket Sock;
    RTHANDLE h = Sock.handle();
    ASSERT_EQ(RTPollSetAdd(m_hSet, &h, RTPOLL_EVT_READ, 1), VINF_SUCCESS);
    ASSERT_EQ(RTPollSetAdd(m_hSet, &h, RTPOLL_EVT_WRITE, 2), VINF_SUCCESS);
    uint32_t fEvents = 0, id = 0;
    EXPECT_EQ(RTPoll(m_hSet, 5000, &fEvents, &id), VINF_SUCCESS);
    // Nothing was sent, so the read entry is quiet while the socket is writable. The event must be
    // credited to the entry that asked for it, although both share one socket.
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(fEvents, RTPOLL_EVT_WRITE);

    /* Without the write entry the read entry waits alone (it carries the final-entry flag again). */
    EXPECT_EQ(RTPollSetRemove(m_hSet, 2), VINF_SUCCESS);
    // If interest in writing outlived the removal, the writable socket would end these waits with
    // success.
    EXPECT_EQ(RTPoll(m_hSet, 0, &fEvents, &id), VERR_TIMEOUT);
    EXPECT_EQ(RTPoll(m_hSet, 50, &fEvents, &id), VERR_TIMEOUT);
    std::thread Sender([&] { RTThreadSleep(50); Sock.sendSelf(); });
    EXPECT_EQ(RTPoll(m_hSet, 10000, &fEvents, &id), VINF_SUCCESS);
    Sender.join();
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(fEvents, RTPOLL_EVT_READ);

    /* The socket still works normally after the set is done with it. */
    char ch = 0;
    size_t cbRead = 0;
    EXPECT_EQ(RTPollSetRemove(m_hSet, 1), VINF_SUCCESS);
    // Polling did not consume the datagram, so it can still be read once the socket has left the
    // set.
    EXPECT_EQ(RTSocketReadFrom(Sock.hSocket, &ch, 1, &cbRead, nullptr), VINF_SUCCESS);
    EXPECT_EQ(ch, 'x');
}

TEST_F(PollSet, BusyInAnotherThread)
{
    RTHANDLE h = pipeHandle(m_hRead);
    ASSERT_EQ(RTPollSetAdd(m_hSet, &h, RTPOLL_EVT_READ, 1), VINF_SUCCESS);
    // Set only after the waiter's RTPoll has returned. While it is false, the refusals below were
    // met during the wait.
    std::atomic<bool> fDone(false);
    std::thread Waiter([&] {
        uint32_t fEvents = 0, id = 0;
        EXPECT_EQ(RTPoll(m_hSet, RT_INDEFINITE_WAIT, &fEvents, &id), VINF_SUCCESS);
        EXPECT_EQ(id, 1u);
        fDone = true;
    });
    /* Wait until the other thread holds the set. */
    uint64_t const msStart = RTTimeMilliTS();
    // The count turns to UINT32_MAX once the waiter holds the set, which serves as the signal. The
    // 5 seconds keep a waiter that never gets there from stalling the loop.
    while (RTPollSetGetCount(m_hSet) != UINT32_MAX && RTTimeMilliTS() - msStart < 5000)
        RTThreadSleep(1);
    EXPECT_EQ(RTPollSetGetCount(m_hSet), UINT32_MAX);
    EXPECT_EQ(RTPoll(m_hSet, 0, nullptr, nullptr), VERR_CONCURRENT_ACCESS);
    EXPECT_EQ(RTPollNoResume(m_hSet, 0, nullptr, nullptr), VERR_CONCURRENT_ACCESS);
    EXPECT_EQ(RTPollSetRemove(m_hSet, 1), VERR_CONCURRENT_ACCESS);
    EXPECT_EQ(RTPollSetEventsChange(m_hSet, 1, RTPOLL_EVT_READ), VERR_CONCURRENT_ACCESS);
    // Id 2 is free, so the refusal can't be about a duplicate.
    EXPECT_EQ(RTPollSetAdd(m_hSet, &h, RTPOLL_EVT_READ, 2), VERR_CONCURRENT_ACCESS);
    /* A file member is refused before the busy flag is looked at. */
    RTHANDLE hThread; hThread.enmType = RTHANDLETYPE_THREAD; hThread.u.hThread = RTThreadSelf();
    // A thread handle gets the type error even now, so the type is checked ahead of the busy
    // state.
    EXPECT_EQ(RTPollSetAdd(m_hSet, &hThread, RTPOLL_EVT_READ, 2), VERR_POLL_HANDLE_NOT_POLLABLE);
    EXPECT_FALSE(fDone);
    size_t cbWritten = 0;
    // The waiter has no time limit, so this write is what lets the join below return.
    EXPECT_EQ(RTPipeWrite(m_hWrite, "q", 1, &cbWritten), VINF_SUCCESS);
    Waiter.join();
    EXPECT_TRUE(fDone);
    // A real count again: the set was released, and the refused adds left nothing behind.
    EXPECT_EQ(RTPollSetGetCount(m_hSet), 1u);
    EXPECT_EQ(RTPollSetRemove(m_hSet, 1), VINF_SUCCESS);
}

TEST_F(PollSet, MemberArmedByAnotherSet)
{
    /* A member that another set holds armed fails the wait with its id. */
    RTPOLLSET hOther = NIL_RTPOLLSET;
    ASSERT_EQ(RTPollSetCreate(&hOther), VINF_SUCCESS);
    RTHANDLE h = pipeHandle(m_hRead);
    ASSERT_EQ(RTPollSetAdd(m_hSet, &h, RTPOLL_EVT_READ, 1), VINF_SUCCESS);
    // The same read end is now in both sets. Entering it is allowed; the clash comes only when
    // both wait.
    ASSERT_EQ(RTPollSetAdd(hOther, &h, RTPOLL_EVT_READ, 9), VINF_SUCCESS);
    std::thread Waiter([&] {
        uint32_t id = 0;
        EXPECT_EQ(RTPoll(m_hSet, RT_INDEFINITE_WAIT, nullptr, &id), VINF_SUCCESS);
    });
    uint64_t const msStart = RTTimeMilliTS();
    while (RTPollSetGetCount(m_hSet) != UINT32_MAX && RTTimeMilliTS() - msStart < 5000)
        RTThreadSleep(1);
    // The busy mark only shows that the other call has begun. The pause gives it time to arm the
    // pipe as well.
    RTThreadSleep(50);
    uint32_t fEvents = 0, id = 0;
    EXPECT_EQ(RTPoll(hOther, 1000, &fEvents, &id), VERR_INTERNAL_ERROR_4);
    EXPECT_EQ(id, 9u);
    // On this failure the id names the member that could not be armed and the events are set to
    // UINT32_MAX, so a caller can tell which handle was to blame.
    EXPECT_EQ(fEvents, UINT32_MAX);
    size_t cbWritten = 0;
    EXPECT_EQ(RTPipeWrite(m_hWrite, "q", 1, &cbWritten), VINF_SUCCESS);
    Waiter.join();
    EXPECT_EQ(RTPollSetDestroy(hOther), VINF_SUCCESS);
    EXPECT_EQ(RTPollSetRemove(m_hSet, 1), VINF_SUCCESS);
}

} /* namespace */
