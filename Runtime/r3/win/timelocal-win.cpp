/*
 * The wall clock and local time on Windows: RTTimeNow, RTTimeLocalNow,
 * RTTimeLocalDeltaNano, RTTimeSet and RTTimeLocalExplode over the system's
 * FILETIME clock and its time-zone functions.
 *
 * Local calendar fields carry the zone's real offset for their own date
 * (daylight saving included) in RTTIME::offUTC, so their text form says how
 * far from UTC they are instead of claiming to be UTC.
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
    /* The bias in force now: daylight saving adds its own. */
    int64_t cMinBias = Tzi.Bias;
    if (dwZone == TIME_ZONE_ID_DAYLIGHT)
        cMinBias += Tzi.DaylightBias;
    else if (dwZone == TIME_ZONE_ID_STANDARD)
        cMinBias += Tzi.StandardBias;
    return cMinBias * INT64_C(-60000000000);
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
    int64_t cMinOffset;
    FILETIME FileTime;
    rtTimeFileTimeSet(&FileTime, rtTimeSpecToNtTime(pTimeSpec));
    SYSTEMTIME SystemTimeUtc;
    SYSTEMTIME SystemTimeLocal;
    FILETIME LocalFileTime;
    if (   FileTimeToSystemTime(&FileTime, &SystemTimeUtc)
        && SystemTimeToTzSpecificLocalTime(NULL, &SystemTimeUtc, &SystemTimeLocal)
        && SystemTimeToFileTime(&SystemTimeLocal, &LocalFileTime))
    {
        uint64_t const uLocal = rtTimeFileTimeGet(&LocalFileTime);
        rtTimeSpecFromNtTime(&LocalTime, uLocal);
        /* Both sides at millisecond resolution, as the calendar conversion keeps them. */
        cMinOffset = (int64_t(uLocal / 10000) - int64_t(rtTimeFileTimeGet(&FileTime) / 10000)) / 60000;
    }
    else
    {
        int64_t const cNsDelta = RTTimeLocalDeltaNano();
        LocalTime.i64NanosecondsRelativeToUnixEpoch = pTimeSpec->i64NanosecondsRelativeToUnixEpoch + cNsDelta;
        cMinOffset = cNsDelta / INT64_C(60000000000);
    }

    RTTimeExplode(pTime, &LocalTime);
    pTime->fFlags = (pTime->fFlags & ~RTTIME_FLAGS_TYPE_MASK) | RTTIME_FLAGS_TYPE_LOCAL;
    pTime->offUTC = int32_t(cMinOffset);
    return pTime;
}
