/*
 * The system's interrupt time: a count of 100-ns units that never goes back
 * and keeps counting across suspend, read from CLOCK_BOOTTIME.
 */
#include "platform-internal.h"
#include <platform/winrealtime.h>

#include <time.h>

void WINAPI QueryInterruptTime(PULONGLONG puInterruptTime)
{
    struct timespec Now;
    clock_gettime(CLOCK_BOOTTIME, &Now);
    *puInterruptTime = (ULONGLONG)Now.tv_sec * 10000000U + (ULONGLONG)Now.tv_nsec / 100U;
}
