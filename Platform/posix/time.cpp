/*
 * The wall clock and time zones: GetSystemTimeAsFileTime, the FILETIME /
 * SYSTEMTIME conversions, FileTimeToLocalFileTime, GetTimeZoneInformation,
 * SystemTimeToTzSpecificLocalTime and SetSystemTime over clock_gettime,
 * localtime_r and clock_settime.
 *
 * Calendar arithmetic is done here on day counts (proleptic Gregorian); the
 * zone's offsets come from localtime_r's tm_gmtoff for the instant in
 * question, so every conversion applies the rules of its own date, daylight
 * saving included.  The zone is re-read (tzset) on every call, so a changed
 * TZ takes effect at once.  Setting the clock needs the layer's setting
 * PLATFORM_ALLOW_SET_TIME=1: nothing else may change this machine's time.
 */
#include "platform-internal.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace
{

/** 100-ns units from 1601-01-01 to 1970-01-01. */
constexpr int64_t g_cNtTicksTo1970 = INT64_C(116444736000000000);
constexpr int64_t g_cNtTicksPerSec = 10000000;
constexpr int64_t g_cSecsPerDay    = 86400;

/** Days from 1970-01-01 to the given proleptic Gregorian date. */
int64_t platDaysFromCivil(int64_t iYear, unsigned uMonth, unsigned uDay)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the end of its year, where it shifts no later month.
    iYear -= uMonth <= 2;
    // Division in C++ truncates toward zero; taking off 399 first rounds negative years down,
    // which keeps the year of the era within 0..399.
    int64_t const iEra = (iYear >= 0 ? iYear : iYear - 399) / 400;
    int64_t const uYearOfEra = iYear - iEra * 400;
    // Months run from March = 0, and (153 * m + 2) / 5 gives the days before month m: 0, 31, 61
    // and so on. For 1970-01-01 the year is 1969 and m is 10, so the day of the year is 306, the
    // day of the era 135080, and 4 * 146097 + 135080 - 719468 gives 0.
    int64_t const uDayOfYear = (153 * (uMonth + (uMonth > 2 ? -3 : 9)) + 2) / 5 + uDay - 1;
    int64_t const uDayOfEra = uYearOfEra * 365 + uYearOfEra / 4 - uYearOfEra / 100 + uDayOfYear;
    return iEra * 146097 + uDayOfEra - 719468;
}

/** The date of day number @a iDays since 1970-01-01. */
void platCivilFromDays(int64_t iDays, int64_t *piYear, unsigned *puMonth, unsigned *puDay)
{
    iDays += 719468;
    int64_t const iEra = (iDays >= 0 ? iDays : iDays - 146096) / 146097;
    int64_t const uDayOfEra = iDays - iEra * 146097;
    // Leap days are taken out before dividing by 365. The last term matters on the final day of an
    // era: 146096 - 100 + 4 - 1 is 145999, year 399, where 146000 would give year 400.
    int64_t const uYearOfEra = (uDayOfEra - uDayOfEra / 1460 + uDayOfEra / 36524 - uDayOfEra / 146096) / 365;
    int64_t const uDayOfYear = uDayOfEra - (365 * uYearOfEra + uYearOfEra / 4 - uYearOfEra / 100);
    // Inverts the month formula of platDaysFromCivil. Day 306 gives 1532 / 153 = 10, which is
    // January, and 306 - 306 + 1 makes it the 1st.
    int64_t const uMp = (5 * uDayOfYear + 2) / 153;
    *puDay   = unsigned(uDayOfYear - (153 * uMp + 2) / 5 + 1);
    *puMonth = unsigned(uMp < 10 ? uMp + 3 : uMp - 9);
    *piYear  = uYearOfEra + iEra * 400 + (*puMonth <= 2);
}

bool platIsLeapYear(unsigned uYear)
{
    return (uYear % 4 == 0 && uYear % 100 != 0) || uYear % 400 == 0;
}

// The month must be 1..12, since it indexes the table unchecked; platIsValidSystemTime tests it
// before calling here.
unsigned platDaysInMonth(unsigned uYear, unsigned uMonth)
{
    static const uint8_t s_acDays[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return uMonth == 2 && platIsLeapYear(uYear) ? 29 : s_acDays[uMonth - 1];
}

inline uint64_t platFileTimeGet(const FILETIME *pFileTime)
{
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return (uint64_t(pFileTime->dwHighDateTime) << 32) | pFileTime->dwLowDateTime;
}

inline void platFileTimeSet(FILETIME *pFileTime, uint64_t uValue)
{
    pFileTime->dwLowDateTime  = DWORD(uValue);
    pFileTime->dwHighDateTime = DWORD(uValue >> 32);
}

/** Validates a SYSTEMTIME the way SystemTimeToFileTime does. */
bool platIsValidSystemTime(const SYSTEMTIME *pTime)
{
    // The order matters: the month is known to be in range before platDaysInMonth uses it.
    // wDayOfWeek is not looked at, and second 60 is refused.
    return pTime->wYear >= 1601 && pTime->wYear <= 30827
        && pTime->wMonth >= 1 && pTime->wMonth <= 12
        && pTime->wDay >= 1 && pTime->wDay <= platDaysInMonth(pTime->wYear, pTime->wMonth)
        && pTime->wHour < 24 && pTime->wMinute < 60 && pTime->wSecond < 60 && pTime->wMilliseconds < 1000;
}

/** Seconds since 1970 of a valid SYSTEMTIME (milliseconds left out). */
int64_t platSystemTimeToUnixSeconds(const SYSTEMTIME *pTime)
{
    // Nothing is checked here, so callers pass the structure through platIsValidSystemTime first.
    return platDaysFromCivil(pTime->wYear, pTime->wMonth, pTime->wDay) * g_cSecsPerDay
         + pTime->wHour * 3600 + pTime->wMinute * 60 + pTime->wSecond;
}

/** Fills a SYSTEMTIME from seconds since 1970 and milliseconds; false outside 1601..30827. */
bool platUnixSecondsToSystemTime(int64_t iSeconds, unsigned uMilliseconds, SYSTEMTIME *pTime)
{
    int64_t iSecOfDay = iSeconds % g_cSecsPerDay;
    int64_t iDays = iSeconds / g_cSecsPerDay;
    // Rounds down for times before 1970. Second -1 divides to day 0, remainder -1, and becomes day
    // -1, second 86399: 1969-12-31 23:59:59.
    if (iSecOfDay < 0)
    {
        iSecOfDay += g_cSecsPerDay;
        iDays--;
    }
    int64_t iYear;
    unsigned uMonth, uDay;
    platCivilFromDays(iDays, &iYear, &uMonth, &uDay);
    // Leaves before the first write, so a failed conversion does not touch the caller's structure.
    if (iYear < 1601 || iYear > 30827)
        return false;
    // Sunday is 0, so day 0 yields 4. Day -5 yields -1, which the correction below turns into 6, a
    // Saturday.
    int64_t iWeekDay = (iDays + 4) % 7; /* 1970-01-01 was a Thursday */
    if (iWeekDay < 0)
        iWeekDay += 7;
    pTime->wYear         = WORD(iYear);
    pTime->wMonth        = WORD(uMonth);
    pTime->wDayOfWeek    = WORD(iWeekDay);
    pTime->wDay          = WORD(uDay);
    pTime->wHour         = WORD(iSecOfDay / 3600);
    pTime->wMinute       = WORD(iSecOfDay / 60 % 60);
    pTime->wSecond       = WORD(iSecOfDay % 60);
    pTime->wMilliseconds = WORD(uMilliseconds);
    return true;
}

/** The zone's offset east of UTC in seconds at the given instant, with its DST flag and name. */
bool platZoneOffsetAt(int64_t iUnixSeconds, long *poffSeconds, bool *pfDst = nullptr, const char **ppszName = nullptr)
{
    time_t const tWhen = time_t(iUnixSeconds);
    struct tm Tm;
    if (!localtime_r(&tWhen, &Tm))
        return false;
    *poffSeconds = Tm.tm_gmtoff;
    if (pfDst)
        *pfDst = Tm.tm_isdst > 0;
    // The name points to storage of the C library, not into Tm, so it stays usable after this
    // function returns; the caller must not free it.
    if (ppszName)
        *ppszName = Tm.tm_zone;
    return true;
}

void platCopyZoneName(WCHAR *pwszDst, const char *pszSrc)
{
    // At most 31 characters are copied, which leaves room for the terminator in the 32-character
    // name fields. A null source gives an empty name, and the uint8_t cast keeps bytes above 127
    // from being sign-extended.
    size_t off = 0;
    if (pszSrc)
        for (; off < 31 && pszSrc[off]; off++)
            pwszDst[off] = WCHAR(uint8_t(pszSrc[off]));
    pwszDst[off] = 0;
}

/** The first second in (iLow, iHigh] whose DST flag differs from iLow's. */
int64_t platFindTransition(int64_t iLow, int64_t iHigh)
{
    long offIgnored;
    bool fDstLow = false;
    platZoneOffsetAt(iLow, &offIgnored, &fDstLow);
    // A binary search: iLow keeps the starting flag while iHigh keeps the opposite one, which the
    // caller must ensure for the initial iHigh. When they are one second apart, iHigh is the first
    // second of the new state. A 30-day window takes at most 22 rounds.
    while (iHigh - iLow > 1)
    {
        int64_t const iMid = iLow + (iHigh - iLow) / 2;
        bool fDstMid = false;
        platZoneOffsetAt(iMid, &offIgnored, &fDstMid);
        if (fDstMid == fDstLow)
            iLow = iMid;
        else
            iHigh = iMid;
    }
    return iHigh;
}

/**
 * Describes the transition at @a iWhen the Windows way: month, week day,
 * occurrence in the month (5 for the last) and the local time just before.
 */
void platDescribeTransition(int64_t iWhen, long offBefore, SYSTEMTIME *pDate)
{
    // The instant is read with the offset in force before the change: a switch at 01:00 UTC in a
    // zone one hour east is described as 02:00. If the conversion fails, *pDate keeps what the
    // caller put there.
    SYSTEMTIME Local;
    if (!platUnixSecondsToSystemTime(iWhen + offBefore, 0, &Local))
        return;
    // A zero year marks a rule that recurs yearly, as opposed to one fixed date.
    pDate->wYear         = 0;
    pDate->wMonth        = Local.wMonth;
    pDate->wDayOfWeek    = Local.wDayOfWeek;
    // A day with no same week day after it in the month counts as the last. In March, the 25th
    // gives 25 + 7 > 31 and so 5, although it is the fourth occurrence; the 24th gives 23 / 7 + 1
    // = 4.
    pDate->wDay          = unsigned(Local.wDay) + 7 > platDaysInMonth(Local.wYear, Local.wMonth) ? 5 : WORD((Local.wDay - 1) / 7 + 1);
    pDate->wHour         = Local.wHour;
    pDate->wMinute       = Local.wMinute;
    pDate->wSecond       = Local.wSecond;
    pDate->wMilliseconds = 0;
}

} /* anonymous namespace */


void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime)
{
    struct timespec Now;
    clock_gettime(CLOCK_REALTIME, &Now);
    // Nanoseconds are cut down to whole 100-ns units, then the count is moved from the 1970 epoch
    // to the 1601 one.
    platFileTimeSet(lpSystemTimeAsFileTime,
                    uint64_t(int64_t(Now.tv_sec) * g_cNtTicksPerSec + Now.tv_nsec / 100 + g_cNtTicksTo1970));
}


BOOL WINAPI FileTimeToSystemTime(const FILETIME *lpFileTime, LPSYSTEMTIME lpSystemTime)
{
    if (platFaultCheck("FileTimeToSystemTime"))
        return FALSE;
    if (!lpFileTime || !lpSystemTime)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t const uTicks = platFileTimeGet(lpFileTime);
    // Values with the top bit set would turn negative in the signed arithmetic below, so they are
    // refused first.
    if (uTicks >= UINT64_C(0x8000000000000000))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t const iTicks = int64_t(uTicks) - g_cNtTicksTo1970;
    int64_t iSeconds = iTicks / g_cNtTicksPerSec;
    int64_t iRest = iTicks % g_cNtTicksPerSec;
    // Rounds down for times before 1970: one tick before the epoch becomes second -1 with a rest
    // of 9999999, which shows as 23:59:59.999.
    if (iRest < 0)
    {
        iRest += g_cNtTicksPerSec;
        iSeconds--;
    }
    // 10000 ticks make a millisecond and anything finer is dropped. The call can still fail,
    // because the largest signed tick count lies in the year 30828, past the accepted range.
    if (!platUnixSecondsToSystemTime(iSeconds, unsigned(iRest / 10000), lpSystemTime))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}


BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME *lpSystemTime, LPFILETIME lpFileTime)
{
    if (platFaultCheck("SystemTimeToFileTime"))
        return FALSE;
    if (!lpSystemTime || !lpFileTime || !platIsValidSystemTime(lpSystemTime))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A valid date lies in 1601..30827, so the sum is neither negative nor too large for int64_t.
    int64_t const iTicks = platSystemTimeToUnixSeconds(lpSystemTime) * g_cNtTicksPerSec
                         + int64_t(lpSystemTime->wMilliseconds) * 10000 + g_cNtTicksTo1970;
    platFileTimeSet(lpFileTime, uint64_t(iTicks));
    return TRUE;
}


BOOL WINAPI FileTimeToLocalFileTime(const FILETIME *lpFileTime, LPFILETIME lpLocalFileTime)
{
    if (platFaultCheck("FileTimeToLocalFileTime"))
        return FALSE;
    if (!lpFileTime || !lpLocalFileTime)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // localtime_r is not required to re-read TZ itself, so this has to come before
    // platZoneOffsetAt.
    tzset();
    uint64_t const uTicks = platFileTimeGet(lpFileTime);
    // The epoch difference is a whole number of seconds, so both parts can be divided separately
    // without losing anything.
    int64_t const iUnixSeconds = int64_t(uTicks / g_cNtTicksPerSec) - g_cNtTicksTo1970 / g_cNtTicksPerSec;
    long offSeconds = 0;
    if (uTicks >= UINT64_C(0x8000000000000000) || !platZoneOffsetAt(iUnixSeconds, &offSeconds))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The offset is added to the full tick count, not to iUnixSeconds, so the fraction of a second
    // is preserved.
    int64_t const iLocal = int64_t(uTicks) + int64_t(offSeconds) * g_cNtTicksPerSec;
    // Times in the first hours of 1601 fall below zero in a zone west of UTC and have no FILETIME.
    if (iLocal < 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platFileTimeSet(lpLocalFileTime, uint64_t(iLocal));
    return TRUE;
}


DWORD WINAPI GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation)
{
    if (platFaultCheck("GetTimeZoneInformation"))
        return TIME_ZONE_ID_INVALID;
    if (!lpTimeZoneInformation)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    tzset();
    int64_t const iNow = int64_t(time(nullptr));
    long offNow = 0;
    bool fDstNow = false;
    const char *pszNow = nullptr;
    if (!platZoneOffsetAt(iNow, &offNow, &fDstNow, &pszNow))
    {
        SetLastError(ERROR_INVALID_DATA);
        return TIME_ZONE_ID_INVALID;
    }
    // Zeroed fields carry meaning: a transition date whose month stays 0 tells the caller that no
    // such date is given.
    memset(lpTimeZoneInformation, 0, sizeof(*lpTimeZoneInformation));

    /* Look a year ahead, a month at a time, for the other half of the year. */
    constexpr int64_t cSecsStep = 30 * g_cSecsPerDay;
    // Stays -1 until a probe finds the opposite DST flag; both the loop condition and the check
    // after it rely on that.
    int64_t iOther = -1;
    int64_t iPrev = iNow;
    long offOther = offNow;
    const char *pszOther = nullptr;
    for (int64_t iProbe = iNow + cSecsStep; iProbe <= iNow + 13 * cSecsStep && iOther < 0; iProbe += cSecsStep)
    {
        bool fDst = false;
        long off = 0;
        const char *pszName = nullptr;
        if (platZoneOffsetAt(iProbe, &off, &fDst, &pszName) && fDst != fDstNow)
        {
            // iPrev trails the probe by one step, so the search is confined to a single 30-day
            // stretch. The offset and name of the other half are then read at the transition's
            // first second.
            iOther = platFindTransition(iPrev, iProbe);
            platZoneOffsetAt(iOther, &offOther, nullptr, &pszOther);
        }
        iPrev = iProbe;
    }

    if (iOther < 0)
    {
        /* No daylight saving: one offset all year. */
        lpTimeZoneInformation->Bias = LONG(-offNow / 60);
        // Bias is what must be added to local time to get UTC, in minutes, hence the sign change:
        // 3600 seconds east becomes -60.
        platCopyZoneName(lpTimeZoneInformation->StandardName, pszNow);
        platCopyZoneName(lpTimeZoneInformation->DaylightName, pszNow);
        return TIME_ZONE_ID_UNKNOWN;
    }

    // Sorts "now" and "other" into standard and daylight. With offsets of 3600 and 7200 seconds,
    // Bias is -60 and DaylightBias, which counts on top of it, is -60 as well.
    long const offStd = fDstNow ? offOther : offNow;
    long const offDst = fDstNow ? offNow : offOther;
    lpTimeZoneInformation->Bias         = LONG(-offStd / 60);
    lpTimeZoneInformation->StandardBias = 0;
    lpTimeZoneInformation->DaylightBias = LONG(-(offDst - offStd) / 60);
    platCopyZoneName(lpTimeZoneInformation->StandardName, fDstNow ? pszOther : pszNow);
    platCopyZoneName(lpTimeZoneInformation->DaylightName, fDstNow ? pszNow : pszOther);

    /* The transition found, and the one after it, give both dates. */
    int64_t iNext = -1;
    // Starts at iOther, whose flag is the opposite of today's, and looks for the return to today's
    // flag.
    for (int64_t iProbe = iOther + cSecsStep; iProbe <= iOther + 13 * cSecsStep && iNext < 0; iProbe += cSecsStep)
    {
        bool fDst = false;
        long off = 0;
        if (platZoneOffsetAt(iProbe, &off, &fDst) && fDst == fDstNow)
            iNext = platFindTransition(iProbe - cSecsStep, iProbe);
    }
    // StandardDate is when standard time begins, so during daylight saving the first transition
    // found belongs there, and the later one in DaylightDate.
    SYSTEMTIME *pToOther = fDstNow ? &lpTimeZoneInformation->StandardDate : &lpTimeZoneInformation->DaylightDate;
    SYSTEMTIME *pToNow   = fDstNow ? &lpTimeZoneInformation->DaylightDate : &lpTimeZoneInformation->StandardDate;
    // Each transition is described with the offset that applied before it: offNow for the first,
    // offOther for the way back. If no way back was found, its date stays zero.
    platDescribeTransition(iOther, offNow, pToOther);
    if (iNext >= 0)
        platDescribeTransition(iNext, offOther, pToNow);
    return fDstNow ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}


BOOL WINAPI SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION *lpTimeZoneInformation,
                                            const SYSTEMTIME *lpUniversalTime, LPSYSTEMTIME lpLocalTime)
{
    if (platFaultCheck("SystemTimeToTzSpecificLocalTime"))
        return FALSE;
    // Only a null zone, meaning the machine's own, is handled; this is decided before the other
    // arguments are looked at.
    if (lpTimeZoneInformation)
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!lpUniversalTime || !lpLocalTime || !platIsValidSystemTime(lpUniversalTime))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    tzset();
    // The seconds are computed before the output is written and the milliseconds are passed by
    // value, so both pointers may name the same structure. A date at the edge of 1601..30827 can
    // fail once the offset is added.
    int64_t const iUnixSeconds = platSystemTimeToUnixSeconds(lpUniversalTime);
    long offSeconds = 0;
    if (   !platZoneOffsetAt(iUnixSeconds, &offSeconds)
        || !platUnixSecondsToSystemTime(iUnixSeconds + offSeconds, lpUniversalTime->wMilliseconds, lpLocalTime))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}


BOOL WINAPI SetSystemTime(const SYSTEMTIME *lpSystemTime)
{
    if (platFaultCheck("SetSystemTime"))
        return FALSE;
    if (!lpSystemTime || !platIsValidSystemTime(lpSystemTime))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const char *pszAllow = ::getenv("PLATFORM_ALLOW_SET_TIME");
    // The variable must be exactly "1"; unset or any other text refuses the call before the clock
    // is touched.
    if (!pszAllow || strcmp(pszAllow, "1") != 0)
    {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    struct timespec When;
    When.tv_sec  = time_t(platSystemTimeToUnixSeconds(lpSystemTime));
    // The validated maximum of 999 gives 999000000, below the one billion that clock_settime would
    // reject.
    When.tv_nsec = long(lpSystemTime->wMilliseconds) * 1000000;
    // The setting alone is not enough: the system also demands the privilege to set the clock, and
    // its refusal arrives here through errno.
    if (clock_settime(CLOCK_REALTIME, &When) != 0)
    {
        platSetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}
