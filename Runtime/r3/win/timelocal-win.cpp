/*
 * The wall clock and local time on Windows: RTTimeNow, RTTimeLocalNow,
 * RTTimeLocalDeltaNano, RTTimeSet and RTTimeLocalExplode over the system's
 * FILETIME clock and its time-zone functions.
 *
 * Local calendar fields follow the zone's rules for their own date (daylight
 * saving included) and are typed local; they carry no UTC offset.  The local
 * delta is the zone's base bias alone.
 */
#include <nelk/time.h>

#include <nelk/err.h>

#include <windows.h>

#include "common/time/time-internal.h"

static uint64_t rtTimeFileTimeGet(const FILETIME *pFileTime)
{
    return (uint64_t(pFileTime->dwHighDateTime) << 32) | pFileTime->dwLowDateTime;
}

static void rtTimeFileTimeSet(FILETIME *pFileTime, uint64_t uValue)
{
    pFileTime->dwLowDateTime  = DWORD(uValue);
    pFileTime->dwHighDateTime = DWORD(uValue >> 32);
}


RTDECL(PRTTIMESPEC) RTTimeNow(PRTTIMESPEC pTime) RT_NOEXCEPT
{
    FILETIME FileTime;
    GetSystemTimeAsFileTime(&FileTime);
    return rtTimeSpecFromNtTime(pTime, rtTimeFileTimeGet(&FileTime));
}


RTDECL(PRTTIMESPEC) RTTimeLocalNow(PRTTIMESPEC pTime) RT_NOEXCEPT
{
    FILETIME FileTime;
    GetSystemTimeAsFileTime(&FileTime);
    FILETIME LocalFileTime;
    if (FileTimeToLocalFileTime(&FileTime, &LocalFileTime))
        return rtTimeSpecFromNtTime(pTime, rtTimeFileTimeGet(&LocalFileTime));
    return rtTimeSpecFromNtTime(pTime, rtTimeFileTimeGet(&FileTime));
}


RTDECL(int64_t) RTTimeLocalDeltaNano(void) RT_NOEXCEPT
{
    TIME_ZONE_INFORMATION Tzi;
    DWORD const dwZone = GetTimeZoneInformation(&Tzi);
    if (dwZone == TIME_ZONE_ID_INVALID)
        return 0;
    /* The base bias only; a daylight bias in force is not added. */
    return int64_t(Tzi.Bias) * INT64_C(-60000000000);
}


RTDECL(int) RTTimeSet(PCRTTIMESPEC pTime) RT_NOEXCEPT
{
    FILETIME FileTime;
    rtTimeFileTimeSet(&FileTime, rtTimeSpecToNtTime(pTime));
    SYSTEMTIME SystemTime;
    if (!FileTimeToSystemTime(&FileTime, &SystemTime) || !SetSystemTime(&SystemTime))
        return RTErrConvertFromWin32(GetLastError());
    return VINF_SUCCESS;
}


RTDECL(PRTTIME) RTTimeLocalExplode(PRTTIME pTime, PCRTTIMESPEC pTimeSpec) RT_NOEXCEPT
{
    RTTIMESPEC LocalTime;
    FILETIME FileTime;
    rtTimeFileTimeSet(&FileTime, rtTimeSpecToNtTime(pTimeSpec));
    SYSTEMTIME SystemTimeUtc;
    SYSTEMTIME SystemTimeLocal;
    FILETIME LocalFileTime;
    if (   FileTimeToSystemTime(&FileTime, &SystemTimeUtc)
        && SystemTimeToTzSpecificLocalTime(NULL, &SystemTimeUtc, &SystemTimeLocal)
        && SystemTimeToFileTime(&SystemTimeLocal, &LocalFileTime))
        rtTimeSpecFromNtTime(&LocalTime, rtTimeFileTimeGet(&LocalFileTime));
    else
        LocalTime.i64NanosecondsRelativeToUnixEpoch = pTimeSpec->i64NanosecondsRelativeToUnixEpoch
                                                    + RTTimeLocalDeltaNano();

    /* Explode leaves the offset 0; only the type changes. */
    RTTimeExplode(pTime, &LocalTime);
    pTime->fFlags |= RTTIME_FLAGS_TYPE_LOCAL;
    return pTime;
}
