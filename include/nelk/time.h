/*
 * Time: calendar time, the nanosecond clock and the system clocks.
 *
 * RTTIMESPEC (nelk/types.h) is a point in time as signed nanoseconds since
 * 1970-01-01 00:00:00 UTC; RTTIME is the same point broken into proleptic
 * Gregorian calendar fields.  RTTimeExplode, RTTimeImplode and
 * RTTimeNormalize convert between them, RTTimeToString / RTTimeFromString
 * write and read the ISO 8601 text form.
 *
 * RTTimeNanoTS is the runtime's monotonic nanosecond clock behind every
 * timeout and time stamp.  With the support driver's global information page
 * mapped it scales the processor's time-stamp counter with the page's
 * calibration through one of the exported workers (chosen once); without it
 * the clock is the system's interrupt time (RTTimeSystemNanoTS), a monotonic
 * clock that also counts while the machine is suspended.  RTTimeNow and the
 * local-time functions read the wall clock.
 */
#ifndef NELK_TIME_H
#define NELK_TIME_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** @name Calendar time.
 * @{ */

/** Calendar fields of a point in time. */
typedef struct RTTIME
{
    /** The Gregorian year (negative allowed). */
    int32_t     i32Year;
    /** Month, 1 to 12. */
    uint8_t     u8Month;
    /** Day of the week, 0 Monday to 6 Sunday. */
    uint8_t     u8WeekDay;
    /** Day of the year, 1 to 365 (366 in a leap year). */
    uint16_t    u16YearDay;
    /** Day of the month, 1 to 31. */
    uint8_t     u8MonthDay;
    /** Hour, 0 to 23. */
    uint8_t     u8Hour;
    /** Minute, 0 to 59. */
    uint8_t     u8Minute;
    /** Second, 0 to 59. */
    uint8_t     u8Second;
    /** Nanosecond, 0 to 999,999,999. */
    uint32_t    u32Nanosecond;
    /** RTTIME_FLAGS_* */
    uint32_t    fFlags;
    /** Minutes to add to UTC to get the time shown (type local only). */
    int32_t     offUTC;
} RTTIME;
typedef RTTIME *PRTTIME;
typedef const RTTIME *PCRTTIME;

/** @name RTTIME::fFlags
 * @{ */
#define RTTIME_FLAGS_TYPE_MASK      UINT32_C(0x00000003)
#define RTTIME_FLAGS_TYPE_UTC       UINT32_C(0x00000002)
#define RTTIME_FLAGS_TYPE_LOCAL     UINT32_C(0x00000003)
#define RTTIME_FLAGS_LEAP_YEAR      UINT32_C(0x00000040)
#define RTTIME_FLAGS_COMMON_YEAR    UINT32_C(0x00000080)
#define RTTIME_FLAGS_MASK           UINT32_C(0x000000ff)
/** @} */

/** Nanoseconds per second, millisecond and microsecond. */
#define RT_NS_1SEC          UINT64_C(1000000000)
#define RT_NS_1MS           UINT64_C(1000000)
#define RT_NS_1US           UINT64_C(1000)

RTDECL(bool)        RTTimeIsLeapYear(int32_t i32Year) RT_NOEXCEPT;
RTDECL(PRTTIME)     RTTimeExplode(PRTTIME pTime, PCRTTIMESPEC pTimeSpec) RT_NOEXCEPT;
RTDECL(PRTTIMESPEC) RTTimeImplode(PRTTIMESPEC pTimeSpec, PCRTTIME pTime) RT_NOEXCEPT;
RTDECL(PRTTIME)     RTTimeNormalize(PRTTIME pTime) RT_NOEXCEPT;
RTDECL(char *)      RTTimeToString(PCRTTIME pTime, char *psz, size_t cb) RT_NOEXCEPT;
RTDECL(char *)      RTTimeSpecToString(PCRTTIMESPEC pTime, char *psz, size_t cb) RT_NOEXCEPT;
RTDECL(PRTTIME)     RTTimeFromString(PRTTIME pTime, const char *pszString) RT_NOEXCEPT;
RTDECL(PRTTIMESPEC) RTTimeSpecFromString(PRTTIMESPEC pTime, const char *pszString) RT_NOEXCEPT;

/** @name RTTIMESPEC helpers (inline).
 * @{ */
DECLINLINE(int64_t) RTTimeSpecGetNano(PCRTTIMESPEC pTime)
{
    return pTime->i64NanosecondsRelativeToUnixEpoch;
}
DECLINLINE(PRTTIMESPEC) RTTimeSpecSetNano(PRTTIMESPEC pTime, int64_t i64Nano)
{
    pTime->i64NanosecondsRelativeToUnixEpoch = i64Nano;
    return pTime;
}
/** Microseconds, rounded toward zero. */
DECLINLINE(int64_t) RTTimeSpecGetMicro(PCRTTIMESPEC pTime)
{
    return pTime->i64NanosecondsRelativeToUnixEpoch / 1000;
}
DECLINLINE(PRTTIMESPEC) RTTimeSpecSetMicro(PRTTIMESPEC pTime, int64_t i64Micro)
{
    pTime->i64NanosecondsRelativeToUnixEpoch = i64Micro * 1000;
    return pTime;
}
/** Milliseconds, rounded toward zero. */
DECLINLINE(int64_t) RTTimeSpecGetMilli(PCRTTIMESPEC pTime)
{
    return pTime->i64NanosecondsRelativeToUnixEpoch / 1000000;
}
DECLINLINE(PRTTIMESPEC) RTTimeSpecSetMilli(PRTTIMESPEC pTime, int64_t i64Milli)
{
    pTime->i64NanosecondsRelativeToUnixEpoch = i64Milli * 1000000;
    return pTime;
}
/** Seconds, rounded toward zero. */
DECLINLINE(int64_t) RTTimeSpecGetSeconds(PCRTTIMESPEC pTime)
{
    return pTime->i64NanosecondsRelativeToUnixEpoch / 1000000000;
}
DECLINLINE(PRTTIMESPEC) RTTimeSpecSetSeconds(PRTTIMESPEC pTime, int64_t i64Seconds)
{
    pTime->i64NanosecondsRelativeToUnixEpoch = i64Seconds * 1000000000;
    return pTime;
}
DECLINLINE(PRTTIMESPEC) RTTimeSpecAddNano(PRTTIMESPEC pTime, int64_t i64Nano)
{
    pTime->i64NanosecondsRelativeToUnixEpoch += i64Nano;
    return pTime;
}
DECLINLINE(PRTTIMESPEC) RTTimeSpecSubNano(PRTTIMESPEC pTime, int64_t i64Nano)
{
    pTime->i64NanosecondsRelativeToUnixEpoch -= i64Nano;
    return pTime;
}
/** -1, 0 or 1 as the first time is before, equal to or after the second. */
DECLINLINE(int) RTTimeSpecCompare(PCRTTIMESPEC pLeft, PCRTTIMESPEC pRight)
{
    return pLeft->i64NanosecondsRelativeToUnixEpoch < pRight->i64NanosecondsRelativeToUnixEpoch ? -1
         : pLeft->i64NanosecondsRelativeToUnixEpoch > pRight->i64NanosecondsRelativeToUnixEpoch ? 1 : 0;
}
DECLINLINE(bool) RTTimeSpecIsEqual(PCRTTIMESPEC pLeft, PCRTTIMESPEC pRight)
{
    return pLeft->i64NanosecondsRelativeToUnixEpoch == pRight->i64NanosecondsRelativeToUnixEpoch;
}
/** NT time: 100-ns units since 1601-01-01 00:00:00 UTC (FILETIME). */
DECLINLINE(int64_t) RTTimeSpecGetNtTime(PCRTTIMESPEC pTime)
{
    return pTime->i64NanosecondsRelativeToUnixEpoch / 100 + INT64_C(116444736000000000);
}
DECLINLINE(PRTTIMESPEC) RTTimeSpecSetNtTime(PRTTIMESPEC pTime, int64_t i64NtTime)
{
    pTime->i64NanosecondsRelativeToUnixEpoch = (i64NtTime - INT64_C(116444736000000000)) * 100;
    return pTime;
}
/** @} */
/** @} */


/** @name The nanosecond clock.
 * @{ */

/** The record every nanosecond-clock worker takes. */
typedef struct RTTIMENANOTSDATA
{
    /** The last timestamp handed out (0: none yet). */
    uint64_t volatile  *pu64Prev;
    /** Called for a reading far out of line with the previous one. */
    DECLCALLBACKPTR(void, pfnBad)(struct RTTIMENANOTSDATA *pData, uint64_t u64NanoTS, int64_t i64DeltaPrev,
                                  uint64_t u64PrevNanoTS);
    /** Called when the page is missing or no longer fits the worker; returns a timestamp. */
    DECLCALLBACKPTR(uint64_t, pfnRediscover)(struct RTTIMENANOTSDATA *pData);
    /** Called when the current CPU has no record on the page; the unknown of
     *  the APIC ID and CPU-set index is 0xfffe.  Returns a timestamp. */
    DECLCALLBACKPTR(uint64_t, pfnBadCpuIndex)(struct RTTIMENANOTSDATA *pData, uint16_t idApic, uint16_t iCpuSet,
                                              uint16_t iGipCpu);
    /** Readings not ahead of the previous one, replaced by previous + 1. */
    uint32_t volatile   c1nsSteps;
    /** Readings whose elapsed ticks were clamped to the update interval. */
    uint32_t volatile   cExpired;
    /** Readings reported to pfnBad. */
    uint32_t volatile   cBadPrev;
    /** Readings that lost the race to publish the previous timestamp. */
    uint32_t volatile   cUpdateRaces;
} RTTIMENANOTSDATA;
typedef RTTIMENANOTSDATA *PRTTIMENANOTSDATA;

/** A nanosecond-clock worker. */
typedef DECLCALLBACKPTR(uint64_t, PFNTIMENANOTSINTERNAL)(PRTTIMENANOTSDATA pData);

RTDECL(uint64_t) RTTimeNanoTS(void) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeMilliTS(void) RT_NOEXCEPT;
RTDECL(uint32_t) RTTimeDbgSteps(void) RT_NOEXCEPT;
RTDECL(uint32_t) RTTimeDbgExpired(void) RT_NOEXCEPT;
RTDECL(uint32_t) RTTimeDbgBad(void) RT_NOEXCEPT;
RTDECL(uint32_t) RTTimeDbgRaces(void) RT_NOEXCEPT;

RTDECL(uint64_t) RTTimeProgramNanoTS(void) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeProgramMicroTS(void) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeProgramMilliTS(void) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeProgramSecTS(void) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeProgramStartNanoTS(void) RT_NOEXCEPT;

RTDECL(uint64_t) RTTimeSystemNanoTS(void) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeSystemMilliTS(void) RT_NOEXCEPT;

/** @name The workers over the support driver's global information page.
 * @{ */
RTDECL(uint64_t) RTTimeNanoTSLegacySyncInvarNoDelta(PRTTIMENANOTSDATA pData) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeNanoTSLFenceSyncInvarNoDelta(PRTTIMENANOTSDATA pData) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeNanoTSLegacySyncInvarWithDeltaUseIdtrLim(PRTTIMENANOTSDATA pData) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeNanoTSLFenceSyncInvarWithDeltaUseIdtrLim(PRTTIMENANOTSDATA pData) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeNanoTSLegacySyncInvarWithDeltaUseRdtscp(PRTTIMENANOTSDATA pData) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeNanoTSLFenceSyncInvarWithDeltaUseRdtscp(PRTTIMENANOTSDATA pData) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeNanoTSLegacySyncInvarWithDeltaUseApicId(PRTTIMENANOTSDATA pData) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeNanoTSLFenceSyncInvarWithDeltaUseApicId(PRTTIMENANOTSDATA pData) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeNanoTSLegacyAsyncUseIdtrLim(PRTTIMENANOTSDATA pData) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeNanoTSLFenceAsyncUseIdtrLim(PRTTIMENANOTSDATA pData) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeNanoTSLegacyAsyncUseRdtscp(PRTTIMENANOTSDATA pData) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeNanoTSLFenceAsyncUseRdtscp(PRTTIMENANOTSDATA pData) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeNanoTSLegacyAsyncUseApicId(PRTTIMENANOTSDATA pData) RT_NOEXCEPT;
RTDECL(uint64_t) RTTimeNanoTSLFenceAsyncUseApicId(PRTTIMENANOTSDATA pData) RT_NOEXCEPT;
/** @} */
/** @} */


/** @name Wall clock and local time.
 * @{ */
RTDECL(PRTTIMESPEC) RTTimeNow(PRTTIMESPEC pTime) RT_NOEXCEPT;
RTDECL(PRTTIMESPEC) RTTimeLocalNow(PRTTIMESPEC pTime) RT_NOEXCEPT;
RTDECL(int64_t)     RTTimeLocalDeltaNano(void) RT_NOEXCEPT;
RTDECL(int)         RTTimeSet(PCRTTIMESPEC pTime) RT_NOEXCEPT;
RTDECL(PRTTIME)     RTTimeLocalExplode(PRTTIME pTime, PCRTTIMESPEC pTimeSpec) RT_NOEXCEPT;
/** @} */

RT_C_DECLS_END

#endif /* NELK_TIME_H */
