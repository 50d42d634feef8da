/*
 * The wall clock and time zones (sysinfoapi, timezoneapi): the system time as
 * a FILETIME, the conversions between FILETIME and SYSTEMTIME, local file
 * times, the current zone's information, UTC-to-local conversion and setting
 * the system time.
 *
 * FILETIME counts 100-ns units since 1601-01-01 00:00:00 UTC.  Local times
 * follow the process's zone with its real rules (TZ or the system's zone,
 * daylight saving included).  SystemTimeToTzSpecificLocalTime serves the
 * current zone only: a zone record other than NULL is refused with
 * ERROR_NOT_SUPPORTED.  SetSystemTime changes this machine's clock only when
 * the layer's setting PLATFORM_ALLOW_SET_TIME is "1"; otherwise it fails with
 * ERROR_PRIVILEGE_NOT_HELD after validating its argument.
 */
#ifndef PLATFORM_WINTIME_H
#define PLATFORM_WINTIME_H

#include <platform/wintypes.h>

PLATFORM_C_BEGIN

typedef struct _SYSTEMTIME
{
    WORD wYear;
    WORD wMonth;
    /** 0 Sunday to 6 Saturday. */
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

typedef struct _TIME_ZONE_INFORMATION
{
    /** Minutes: UTC = local time + bias. */
    LONG        Bias;
    WCHAR       StandardName[32];
    /** Start of standard time: month, week day, occurrence (5 = last) and time; zero without daylight saving. */
    SYSTEMTIME  StandardDate;
    LONG        StandardBias;
    WCHAR       DaylightName[32];
    /** Start of daylight saving time, as StandardDate. */
    SYSTEMTIME  DaylightDate;
    LONG        DaylightBias;
} TIME_ZONE_INFORMATION, *PTIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION;

#ifdef __cplusplus
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME layout");
static_assert(sizeof(TIME_ZONE_INFORMATION) == 172, "TIME_ZONE_INFORMATION layout");
static_assert(__builtin_offsetof(TIME_ZONE_INFORMATION, StandardDate) == 68, "layout");
static_assert(__builtin_offsetof(TIME_ZONE_INFORMATION, StandardBias) == 84, "layout");
static_assert(__builtin_offsetof(TIME_ZONE_INFORMATION, DaylightName) == 88, "layout");
static_assert(__builtin_offsetof(TIME_ZONE_INFORMATION, DaylightDate) == 152, "layout");
static_assert(__builtin_offsetof(TIME_ZONE_INFORMATION, DaylightBias) == 168, "layout");
#endif

/* GetTimeZoneInformation results. */
#define TIME_ZONE_ID_UNKNOWN    0
#define TIME_ZONE_ID_STANDARD   1
#define TIME_ZONE_ID_DAYLIGHT   2
#define TIME_ZONE_ID_INVALID    ((DWORD)0xffffffff)

WINBASEAPI void  WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
WINBASEAPI BOOL  WINAPI FileTimeToSystemTime(const FILETIME *lpFileTime, LPSYSTEMTIME lpSystemTime);
WINBASEAPI BOOL  WINAPI SystemTimeToFileTime(const SYSTEMTIME *lpSystemTime, LPFILETIME lpFileTime);
WINBASEAPI BOOL  WINAPI FileTimeToLocalFileTime(const FILETIME *lpFileTime, LPFILETIME lpLocalFileTime);
WINBASEAPI DWORD WINAPI GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation);
WINBASEAPI BOOL  WINAPI SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION *lpTimeZoneInformation,
                                                        const SYSTEMTIME *lpUniversalTime, LPSYSTEMTIME lpLocalTime);
WINBASEAPI BOOL  WINAPI SetSystemTime(const SYSTEMTIME *lpSystemTime);

PLATFORM_C_END

#endif /* PLATFORM_WINTIME_H */
