/*
 * A test helper shared by several test programs: the statuses that creating
 * an event semaphore and starting a thread give by themselves when the
 * platform function behind each is made to fail once with ERROR_ACCESS_DENIED.
 * Tests of objects built from those steps compare their own failures with
 * these.
 */
#ifndef TESTS_TEST_FAULTSTATUS_H
#define TESTS_TEST_FAULTSTATUS_H

#include <nelk/err.h>
#include <nelk/semaphore.h>
#include <nelk/thread.h>

#include <windows.h>
#include <platform/faultinject.h>

/** Fills in the event and thread creation statuses under one injected failure each. */
inline void testFaultStepStatuses(int *prcEvent, int *prcThread)
{
    platFaultInject("CreateEventW", ERROR_ACCESS_DENIED, 1);
    RTSEMEVENT hEvent = NIL_RTSEMEVENT;
    *prcEvent = RTSemEventCreate(&hEvent);
    platFaultInject("_beginthreadex", ERROR_ACCESS_DENIED, 1);
    RTTHREAD hThread = NIL_RTTHREAD;
    *prcThread = RTThreadCreate(&hThread, [](RTTHREAD, void *) -> int { return VINF_SUCCESS; }, nullptr, 0,
                                RTTHREADTYPE_DEFAULT, 0, "never");
    platFaultReset();
}

#endif /* TESTS_TEST_FAULTSTATUS_H */
