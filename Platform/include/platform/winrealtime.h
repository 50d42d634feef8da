/*
 * The system's interrupt time (realtimeapiset): a monotonic count of 100-ns
 * units since boot that keeps counting while the machine is suspended.  The
 * wall clock and time zones come along from <platform/wintime.h>.
 */
#ifndef PLATFORM_WINREALTIME_H
#define PLATFORM_WINREALTIME_H

#include <platform/wintypes.h>
#include <platform/wintime.h>

PLATFORM_C_BEGIN

typedef ULONGLONG *PULONGLONG;

WINBASEAPI void WINAPI QueryInterruptTime(PULONGLONG puInterruptTime);

PLATFORM_C_END

#endif /* PLATFORM_WINREALTIME_H */
