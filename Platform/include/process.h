/*
 * Stand-in for the C run time's <process.h>: the run time's thread start and
 * end (_beginthreadex, _endthreadex), declared with the layer's threads.
 */
#ifndef PLATFORM_PROCESS_H
#define PLATFORM_PROCESS_H

#include <platform/winthread.h>

#endif /* PLATFORM_PROCESS_H */
