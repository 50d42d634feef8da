/*
 * Calendar time: splitting an RTTIMESPEC into proleptic Gregorian calendar
 * fields (explode), joining validated fields back (implode), repairing fields
 * that ran over (normalise), and the ISO 8601 text form both ways.
 *
 * Everything here is pure computation over fixed tables; the year-start table
 * covers 1670 to 2269, which holds the whole range of an RTTIMESPEC
 * (1677-09-21 to 2262-04-11).  Nothing reads the system clock or the zone.
 */
#include <nelk/time.h>

#include <nelk/err.h>
#include <nelk/strformat.h>
#include <nelk/strnum.h>

#include <array>

static_assert(sizeof(RTTIME) == 24, "RTTIME layout");
static_assert(RT_OFFSETOF(RTTIME, u16YearDay) == 6 && RT_OFFSETOF(RTTIME, u8MonthDay) == 8, "RTTIME layout");
static_assert(RT_OFFSETOF(RTTIME, u32Nanosecond) == 12 && RT_OFFSETOF(RTTIME, offUTC) == 20, "RTTIME layout");

namespace
{

/** Days per month, common and leap year. */
constexpr uint8_t g_acDaysInMonths[12]     = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
constexpr uint8_t g_acDaysInMonthsLeap[12] = { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
/** Year day of the first of each month, with the day after the year last. */
constexpr uint16_t g_aiDayOfYear[13]     = { 1, 32, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366 };
constexpr uint16_t g_aiDayOfYearLeap[13] = { 1, 32, 61, 92, 122, 153, 183, 214, 245, 275, 306, 336, 367 };

constexpr int32_t g_iYearStartFirst = 1670;
constexpr unsigned g_cYearStarts    = 600;

constexpr bool rtTimeIsLeap(int64_t iYear)
{
    if (iYear < 0)
        iYear = -iYear;
    return (iYear % 4 == 0 && iYear % 100 != 0) || iYear % 400 == 0;
}

/** Days from 1970-01-01 to 1 January of @a iYear (proleptic Gregorian). */
constexpr int64_t rtTimeDaysToYear(int64_t iYear)
{
    /* Count in the 400-year cycle from year 0 (a leap year) with floor division. */
    int64_t const y = iYear - 1;
    auto floorDiv = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    int64_t const cDaysBefore = 365 * iYear + floorDiv(y, 4) - floorDiv(y, 100) + floorDiv(y, 400) + 1;
    /* Same count for 1970: 365 * 1970 + 492 - 19 + 4 + 1 = 719528. */
    return cDaysBefore - 719528;
}

constexpr std::array<int32_t, g_cYearStarts> rtTimeMakeYearStarts()
{
    std::array<int32_t, g_cYearStarts> aDays{};
    for (unsigned i = 0; i < g_cYearStarts; i++)
        aDays[i] = int32_t(rtTimeDaysToYear(g_iYearStartFirst + int32_t(i)));
    return aDays;
}

/** Days from 1970-01-01 to 1 January of each year from 1670 to 2269. */
constexpr std::array<int32_t, g_cYearStarts> g_aoffYear = rtTimeMakeYearStarts();
static_assert(g_aoffYear[0] == -109572 && g_aoffYear[300] == 0 && g_aoffYear[599] == 109208, "year-start table");

/** Floor division and its never-negative remainder. */
inline int64_t rtTimeFloorDivMod(int64_t iValue, int64_t iDivisor, int64_t *piRem)
{
    int64_t iQuot = iValue / iDivisor;
    int64_t iRem  = iValue % iDivisor;
    if (iRem < 0)
    {
        iRem += iDivisor;
        iQuot--;
    }
    *piRem = iRem;
    return iQuot;
}

/** Week day (0 Monday) of day number @a iDay since 1970-01-01 (a Thursday). */
inline uint8_t rtTimeWeekDay(int64_t iDay)
{
    return uint8_t(((iDay % 7) + 10) % 7);
}

inline const uint16_t *rtTimeFirstDays(bool fLeap)
{
    return fLeap ? g_aiDayOfYearLeap : g_aiDayOfYear;
}

inline unsigned rtTimeMonthLength(bool fLeap, unsigned iMonth /* 1..12 */)
{
    return fLeap ? g_acDaysInMonthsLeap[iMonth - 1] : g_acDaysInMonths[iMonth - 1];
}

/** Sets the leap/common bits of the flags for @a fLeap. */
inline void rtTimeSetYearKind(PRTTIME pTime, bool fLeap)
{
    pTime->fFlags &= ~(RTTIME_FLAGS_LEAP_YEAR | RTTIME_FLAGS_COMMON_YEAR);
    pTime->fFlags |= fLeap ? RTTIME_FLAGS_LEAP_YEAR : RTTIME_FLAGS_COMMON_YEAR;
}

/** Moves the record to the next year, clearing the year-kind bits; false on year overflow. */
inline bool rtTimeNextYear(PRTTIME pTime, bool *pfLeap)
{
    if (pTime->i32Year == INT32_MAX)
        return false;
    pTime->i32Year++;
    pTime->fFlags &= ~(RTTIME_FLAGS_LEAP_YEAR | RTTIME_FLAGS_COMMON_YEAR);
    *pfLeap = rtTimeIsLeap(pTime->i32Year);
    return true;
}

/** Advances a consistent date by one day. */
bool rtTimeNextDay(PRTTIME pTime, bool *pfLeap)
{
    if (pTime->u8MonthDay < rtTimeMonthLength(*pfLeap, pTime->u8Month))
    {
        pTime->u8MonthDay++;
        pTime->u16YearDay++;
        return true;
    }
    pTime->u8MonthDay = 1;
    if (pTime->u8Month < 12)
    {
        pTime->u8Month++;
        pTime->u16YearDay++;
        return true;
    }
    if (!rtTimeNextYear(pTime, pfLeap))
        return false;
    pTime->u8Month = 1;
    pTime->u16YearDay = 1;
    return true;
}

/** Week day of the record's date, for any year. */
uint8_t rtTimeWeekDayOfDate(int32_t i32Year, unsigned iYearDay)
{
    if (i32Year >= g_iYearStartFirst && i32Year < g_iYearStartFirst + int32_t(g_cYearStarts))
        return rtTimeWeekDay(int64_t(g_aoffYear[size_t(i32Year - g_iYearStartFirst)]) + iYearDay - 1);
    /* Outside the table the closed form of the year count gives the same day numbers. */
    int64_t const iDay = rtTimeDaysToYear(i32Year) + iYearDay - 1;
    int64_t iRem;
    rtTimeFloorDivMod(iDay + 3, 7, &iRem);
    return uint8_t(iRem);
}

/** Formats the record; the caller checks the result.  (int and unsigned are
 *  32 bits here, so %d and %u print exactly what %RI32 and %RU32 would.) */
size_t rtTimeFormat(PCRTTIME pTime, char *psz, size_t cb, bool *pfOffsetForm)
{
    if ((pTime->fFlags & RTTIME_FLAGS_TYPE_MASK) == RTTIME_FLAGS_TYPE_LOCAL && pTime->offUTC != 0)
    {
        *pfOffsetForm = true;
        /* 64 bits: the magnitude of INT32_MIN does not fit in 32. */
        int64_t const offAbs = pTime->offUTC < 0 ? -(int64_t)pTime->offUTC : (int64_t)pTime->offUTC;
        return RTStrPrintf(psz, cb, "%d-%02u-%02uT%02u:%02u:%02u.%09u%c%02d%02d",
                           pTime->i32Year, pTime->u8Month, pTime->u8MonthDay, pTime->u8Hour, pTime->u8Minute,
                           pTime->u8Second, pTime->u32Nanosecond, pTime->offUTC > 0 ? '+' : '-',
                           (int)(offAbs / 60), (int)(offAbs % 60));
    }
    *pfOffsetForm = false;
    return RTStrPrintf(psz, cb, "%d-%02u-%02uT%02u:%02u:%02u.%09uZ",
                       pTime->i32Year, pTime->u8Month, pTime->u8MonthDay, pTime->u8Hour, pTime->u8Minute,
                       pTime->u8Second, pTime->u32Nanosecond);
}

inline bool rtTimeIsBlank(char ch)
{
    return ch == ' ' || (ch >= 9 && ch <= 13);
}

} /* anonymous namespace */


RTDECL(bool) RTTimeIsLeapYear(int32_t i32Year) RT_NOEXCEPT
{
    return rtTimeIsLeap(i32Year);
}


RTDECL(PRTTIME) RTTimeExplode(PRTTIME pTime, PCRTTIMESPEC pTimeSpec) RT_NOEXCEPT
{
    pTime->fFlags = RTTIME_FLAGS_TYPE_UTC;
    pTime->offUTC = 0;

    int64_t iRem;
    int64_t iValue = rtTimeFloorDivMod(pTimeSpec->i64NanosecondsRelativeToUnixEpoch, 1000000000, &iRem);
    pTime->u32Nanosecond = uint32_t(iRem);
    iValue = rtTimeFloorDivMod(iValue, 60, &iRem);
    pTime->u8Second = uint8_t(iRem);
    iValue = rtTimeFloorDivMod(iValue, 60, &iRem);
    pTime->u8Minute = uint8_t(iRem);
    int64_t const iDay = rtTimeFloorDivMod(iValue, 24, &iRem);
    pTime->u8Hour = uint8_t(iRem);

    pTime->u8WeekDay = rtTimeWeekDay(iDay);

    /* The estimate lands within a year or two of the right entry. */
    size_t iYear = size_t(iDay / 365 + 300);
    while (iYear + 1 < g_cYearStarts && g_aoffYear[iYear + 1] <= iDay)
        iYear++;
    while (iYear > 0 && g_aoffYear[iYear] > iDay)
        iYear--;
    pTime->i32Year    = g_iYearStartFirst + int32_t(iYear);
    pTime->u16YearDay = uint16_t(iDay - g_aoffYear[iYear] + 1);

    bool const fLeap = rtTimeIsLeap(pTime->i32Year);
    pTime->fFlags |= fLeap ? RTTIME_FLAGS_LEAP_YEAR : RTTIME_FLAGS_COMMON_YEAR;

    const uint16_t *paiFirst = rtTimeFirstDays(fLeap);
    unsigned iMonth = (pTime->u16YearDay - 1u) / 32u;
    while (iMonth < 11 && paiFirst[iMonth + 1] <= pTime->u16YearDay)
        iMonth++;
    pTime->u8Month    = uint8_t(iMonth + 1);
    pTime->u8MonthDay = uint8_t(pTime->u16YearDay - paiFirst[iMonth] + 1);
    return pTime;
}


RTDECL(PRTTIMESPEC) RTTimeImplode(PRTTIMESPEC pTimeSpec, PCRTTIME pTime) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pTimeSpec) || !RT_VALID_PTR(pTime))
        return nullptr;
    if (   pTime->u32Nanosecond >= 1000000000
        || pTime->u8Second >= 60
        || pTime->u8Minute >= 60
        || pTime->u8Hour >= 24
        || pTime->u16YearDay == 0
        || pTime->u16YearDay > 365u + rtTimeIsLeap(pTime->i32Year)
        || pTime->i32Year < 1677
        || pTime->i32Year > 2262)
        return nullptr;

    int64_t const iDay = int64_t(g_aoffYear[size_t(pTime->i32Year - g_iYearStartFirst)]) + pTime->u16YearDay - 1;
    if (iDay < -106752 || iDay > 106751)
        return nullptr;
    int64_t const nsOfDay = ((int64_t(pTime->u8Hour) * 60 + pTime->u8Minute) * 60 + pTime->u8Second)
                          * INT64_C(1000000000) + pTime->u32Nanosecond;
    if (iDay == 106751 && nsOfDay > INT64_C(85636854775807))
        return nullptr;
    if (iDay == -106752 && nsOfDay < INT64_C(763145224192))
        return nullptr;

    /* On the boundary days the product alone overflows; add in unsigned arithmetic. */
    pTimeSpec->i64NanosecondsRelativeToUnixEpoch =
        int64_t(uint64_t(iDay) * UINT64_C(86400000000000) + uint64_t(nsOfDay));
    return pTimeSpec;
}


RTDECL(PRTTIME) RTTimeNormalize(PRTTIME pTime) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pTime))
        return nullptr;
    if (   (pTime->fFlags & ~RTTIME_FLAGS_MASK)
        || (pTime->fFlags & RTTIME_FLAGS_TYPE_MASK) == RTTIME_FLAGS_TYPE_LOCAL
        || pTime->offUTC != 0)
        return nullptr;

    /*
     * The date.
     */
    bool fLeap = rtTimeIsLeap(pTime->i32Year);
    if (pTime->u16YearDay != 0)
    {
        bool const fConsistent = pTime->u8Month >= 1 && pTime->u8Month <= 12
                              && pTime->u8MonthDay >= 1
                              && pTime->u8MonthDay <= rtTimeMonthLength(fLeap, pTime->u8Month)
                              && pTime->u16YearDay == rtTimeFirstDays(fLeap)[pTime->u8Month - 1] + pTime->u8MonthDay - 1;
        if (!fConsistent)
        {
            while (pTime->u16YearDay > 365u + fLeap)
            {
                pTime->u16YearDay = uint16_t(pTime->u16YearDay - (365u + fLeap));
                if (!rtTimeNextYear(pTime, &fLeap))
                    return nullptr;
            }
            const uint16_t *paiFirst = rtTimeFirstDays(fLeap);
            unsigned iMonth = 0;
            while (iMonth < 11 && paiFirst[iMonth + 1] <= pTime->u16YearDay)
                iMonth++;
            pTime->u8Month    = uint8_t(iMonth + 1);
            pTime->u8MonthDay = uint8_t(pTime->u16YearDay - paiFirst[iMonth] + 1);
        }
    }
    else
    {
        if (pTime->u8Month == 0 || pTime->u8MonthDay == 0)
            return nullptr;
        while (pTime->u8Month > 12)
        {
            pTime->u8Month = uint8_t(pTime->u8Month - 12);
            if (!rtTimeNextYear(pTime, &fLeap))
                return nullptr;
        }
        while (pTime->u8MonthDay > rtTimeMonthLength(fLeap, pTime->u8Month))
        {
            pTime->u8MonthDay = uint8_t(pTime->u8MonthDay - rtTimeMonthLength(fLeap, pTime->u8Month));
            if (pTime->u8Month < 12)
                pTime->u8Month++;
            else
            {
                pTime->u8Month = 1;
                if (!rtTimeNextYear(pTime, &fLeap))
                    return nullptr;
            }
        }
        pTime->u16YearDay = uint16_t(rtTimeFirstDays(fLeap)[pTime->u8Month - 1] + pTime->u8MonthDay - 1);
    }

    /*
     * The time of day: carry upwards in wide arithmetic, then whole days into the date.
     */
    uint32_t uNano   = pTime->u32Nanosecond;
    uint32_t uSecond = pTime->u8Second;
    while (uNano >= 1000000000)
    {
        uNano -= 1000000000;
        uSecond++;
    }
    uint32_t uMinute = pTime->u8Minute + uSecond / 60;
    uSecond %= 60;
    uint32_t uHour = pTime->u8Hour + uMinute / 60;
    uMinute %= 60;
    uint32_t cDays = uHour / 24;
    uHour %= 24;
    pTime->u32Nanosecond = uNano;
    pTime->u8Second = uint8_t(uSecond);
    pTime->u8Minute = uint8_t(uMinute);
    pTime->u8Hour   = uint8_t(uHour);
    while (cDays-- > 0)
        if (!rtTimeNextDay(pTime, &fLeap))
            return nullptr;

    /*
     * Flags and week day.
     */
    rtTimeSetYearKind(pTime, fLeap);
    pTime->fFlags |= RT_BIT_32(1);
    pTime->u8WeekDay = rtTimeWeekDayOfDate(pTime->i32Year, pTime->u16YearDay);
    return pTime;
}


RTDECL(char *) RTTimeToString(PCRTTIME pTime, char *psz, size_t cb) RT_NOEXCEPT
{
    bool fOffsetForm = false;
    size_t const cch = rtTimeFormat(pTime, psz, cb, &fOffsetForm);
    if (cch <= 15)
        return nullptr;
    /* A text that filled the buffer may have been cut.  The checks below catch
       that for ordinary years, but a cut after the month or day of a very long
       year can leave a '-' fifth from the end: measure the whole text. */
    if (cch + 1 >= cb)
    {
        char szFull[80]; /* the longest text any record gives is 53 characters */
        bool fIgnored;
        if (rtTimeFormat(pTime, szFull, sizeof(szFull), &fIgnored) != cch)
            return nullptr;
    }
    if (fOffsetForm ? psz[cch - 5] != '+' && psz[cch - 5] != '-' : psz[cch - 1] != 'Z')
        return nullptr;
    return psz;
}


RTDECL(char *) RTTimeSpecToString(PCRTTIMESPEC pTime, char *psz, size_t cb) RT_NOEXCEPT
{
    RTTIME Time;
    return RTTimeToString(RTTimeExplode(&Time, pTime), psz, cb);
}


RTDECL(PRTTIME) RTTimeFromString(PRTTIME pTime, const char *pszString) RT_NOEXCEPT
{
    while (rtTimeIsBlank(*pszString))
        pszString++;
    pTime->fFlags = RTTIME_FLAGS_TYPE_LOCAL;
    pTime->offUTC = 0;

    char *psz = const_cast<char *>(pszString);

    /* Year. */
    int rc = RTStrToInt32Ex(psz, &psz, 10, &pTime->i32Year);
    if (rc != VWRN_TRAILING_CHARS)
        return nullptr;
    bool const fLeap = rtTimeIsLeap(pTime->i32Year);
    if (fLeap)
        pTime->fFlags |= RTTIME_FLAGS_LEAP_YEAR;

    /* Month. */
    if (*psz++ != '-')
        return nullptr;
    rc = RTStrToUInt8Ex(psz, &psz, 10, &pTime->u8Month);
    if (rc != VWRN_TRAILING_CHARS || pTime->u8Month < 1 || pTime->u8Month > 12)
        return nullptr;

    /* Day of the month. */
    if (*psz++ != '-')
        return nullptr;
    rc = RTStrToUInt8Ex(psz, &psz, 10, &pTime->u8MonthDay);
    if (   (rc != VINF_SUCCESS && rc != VWRN_TRAILING_CHARS)
        || pTime->u8MonthDay < 1
        || pTime->u8MonthDay > rtTimeMonthLength(fLeap, pTime->u8Month))
        return nullptr;
    pTime->u16YearDay = uint16_t(rtTimeFirstDays(fLeap)[pTime->u8Month - 1] + pTime->u8MonthDay - 1);

    /* Hour and minute. */
    if (*psz++ != 'T')
        return nullptr;
    rc = RTStrToUInt8Ex(psz, &psz, 10, &pTime->u8Hour);
    if (rc != VWRN_TRAILING_CHARS || pTime->u8Hour > 23)
        return nullptr;
    if (*psz++ != ':')
        return nullptr;
    rc = RTStrToUInt8Ex(psz, &psz, 10, &pTime->u8Minute);
    if (rc != VWRN_TRAILING_CHARS || pTime->u8Minute > 59)
        return nullptr;

    /* Second. */
    if (*psz++ != ':')
        return nullptr;
    rc = RTStrToUInt8Ex(psz, &psz, 10, &pTime->u8Second);
    if (   (rc != VINF_SUCCESS && rc != VWRN_TRAILING_CHARS && rc != VWRN_TRAILING_SPACES)
        || pTime->u8Second > 59)
        return nullptr;

    /* Fraction: the number after the point is the nanosecond count as written
       (the writer always gives all nine digits). */
    pTime->u32Nanosecond = 0;
    if (*psz == '.')
    {
        psz++;
        rc = RTStrToUInt32Ex(psz, &psz, 10, &pTime->u32Nanosecond);
        if (   (rc != VINF_SUCCESS && rc != VWRN_TRAILING_CHARS && rc != VWRN_TRAILING_SPACES)
            || pTime->u32Nanosecond >= 1000000000)
            return nullptr;
    }

    /* Zone. */
    if (*psz == 'Z')
    {
        psz++;
        pTime->fFlags = (pTime->fFlags & ~RTTIME_FLAGS_TYPE_MASK) | RTTIME_FLAGS_TYPE_UTC;
        pTime->offUTC = 0;
    }
    else if (*psz == '+' || *psz == '-')
    {
        int32_t iOffset = 0;
        rc = RTStrToInt32Ex(psz, &psz, 10, &iOffset);
        if (rc != VINF_SUCCESS && rc != VWRN_TRAILING_CHARS && rc != VWRN_TRAILING_SPACES)
            return nullptr;
        pTime->offUTC = (iOffset / 100) * 60 + iOffset % 100;
    }

    /* Only blanks and tabs may follow. */
    while (*psz == ' ' || *psz == '\t')
        psz++;
    if (*psz != '\0')
        return nullptr;
    return pTime;
}


RTDECL(PRTTIMESPEC) RTTimeSpecFromString(PRTTIMESPEC pTime, const char *pszString) RT_NOEXCEPT
{
    RTTIME Time;
    if (!RTTimeFromString(&Time, pszString))
        return nullptr;
    return RTTimeImplode(pTime, &Time);
}
