/*
 * Tests of the wall clock and local time: RTTimeNow against the C library,
 * local time under zones with and without daylight saving (POSIX TZ rules, so
 * no zone database is needed), the fall-back paths when the platform's
 * conversions fail, and RTTimeSet, which the platform layer refuses here so
 * that no test ever changes this machine's clock.
 */
#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/time.h>

#include <platform/faultinject.h>
#include <windows.h>

#include "common/time/time-internal.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

namespace
{

/** Sets TZ for the scope and puts the old value back. */
class TzScope
{
public:
    explicit TzScope(const char *pszTz)
    {
        const char *pszOld = std::getenv("TZ");
        m_fHadOld = pszOld != nullptr;
        if (pszOld)
            m_strOld = pszOld;
        setenv("TZ", pszTz, 1);
        tzset();
    }
    ~TzScope()
    {
        if (m_fHadOld)
            setenv("TZ", m_strOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        platFaultReset();
    }
private:
    bool        m_fHadOld = false;
    std::string m_strOld;
};

/** Central Europe: UTC+1, daylight saving UTC+2 from the last Sunday of March to the last of October. */
constexpr const char *g_pszTzCet = "CET-1CEST,M3.5.0,M10.5.0/3";
/** New York: UTC-5, daylight saving UTC-4 from the second Sunday of March to the first of November. */
constexpr const char *g_pszTzNy  = "EST5EDT,M3.2.0,M11.1.0";
/** Sydney: UTC+10, daylight saving UTC+11 from the first Sunday of October to the first of April. */
constexpr const char *g_pszTzSydney = "AEST-10AEDT,M10.1.0,M4.1.0/3";
/** India: UTC+5:30 all year. */
constexpr const char *g_pszTzIst = "IST-5:30";

int64_t nsFromUtc(const char *pszIso)
{
    RTTIMESPEC Spec;
    EXPECT_NE(RTTimeSpecFromString(&Spec, pszIso), nullptr) << pszIso;
    return RTTimeSpecGetNano(&Spec);
}

} /* anonymous namespace */


TEST(WallTime, NowMatchesTheCLibrary)
{
    struct timespec Before, After;
    clock_gettime(CLOCK_REALTIME, &Before);
    RTTIMESPEC Now;
    ASSERT_EQ(RTTimeNow(&Now), &Now);
    clock_gettime(CLOCK_REALTIME, &After);
    int64_t const nsBefore = int64_t(Before.tv_sec) * 1000000000 + Before.tv_nsec / 100 * 100;
    int64_t const nsAfter  = int64_t(After.tv_sec) * 1000000000 + After.tv_nsec;
    EXPECT_GE(RTTimeSpecGetNano(&Now), nsBefore);
    EXPECT_LE(RTTimeSpecGetNano(&Now), nsAfter);
}

TEST(WallTime, NtTimeConversion)
{
    struct { int64_t i64Nano; uint64_t uNtTime; } const aCases[] =
    {
        { 0,                      UINT64_C(116444736000000000) },
        { -150,                   UINT64_C(116444735999999999) },   /* toward zero */
        { 150,                    UINT64_C(116444736000000001) },
        { INT64_C(951782400000000099), UINT64_C(125962560000000000) },
    };
    for (auto const &Case : aCases)
    {
        RTTIMESPEC Spec;
        RTTimeSpecSetNano(&Spec, Case.i64Nano);
        EXPECT_EQ(rtTimeSpecToNtTime(&Spec), Case.uNtTime) << Case.i64Nano;
    }
    RTTIMESPEC Spec;
    EXPECT_EQ(RTTimeSpecGetNano(rtTimeSpecFromNtTime(&Spec, UINT64_C(116444736000000001))), 100);
}

TEST(WallTime, LocalExplodeFollowsTheZoneRules)
{
    struct
    {
        const char *pszTz;
        const char *pszUtc;
        const char *pszLocal;
    } const aCases[] =
    {
        { g_pszTzCet, "2021-01-15T12:00:00.000000000Z", "2021-01-15T13:00:00.000000000Z" },
        { g_pszTzCet, "2021-07-15T12:00:00.000000000Z", "2021-07-15T14:00:00.000000000Z" },
        /* Just before and after the spring change at 01:00 UTC on 2021-03-28. */
        { g_pszTzCet, "2021-03-28T00:59:59.000000000Z", "2021-03-28T01:59:59.000000000Z" },
        { g_pszTzCet, "2021-03-28T01:00:00.000000000Z", "2021-03-28T03:00:00.000000000Z" },
        { g_pszTzNy,  "2021-07-04T03:30:00.000000000Z", "2021-07-03T23:30:00.000000000Z" },
        { g_pszTzNy,  "2021-12-31T23:00:00.000000000Z", "2021-12-31T18:00:00.000000000Z" },
        { g_pszTzIst, "2021-07-15T12:00:00.000000000Z", "2021-07-15T17:30:00.000000000Z" },
        /* Before 1970 and sub-millisecond parts (kept to the millisecond, as the calendar conversion does). */
        { g_pszTzCet, "1960-01-15T00:00:00.123456789Z", "1960-01-15T01:00:00.123000000Z" },
        /* A zone at UTC: local time equals UTC. */
        { "UTC0",     "2021-07-15T12:00:00.000000000Z", "2021-07-15T12:00:00.000000000Z" },
    };
    for (auto const &Case : aCases)
    {
        TzScope Tz(Case.pszTz);
        RTTIMESPEC Spec;
        RTTimeSpecSetNano(&Spec, nsFromUtc(Case.pszUtc));
        RTTIME Time;
        ASSERT_EQ(RTTimeLocalExplode(&Time, &Spec), &Time);
        EXPECT_EQ(Time.fFlags & RTTIME_FLAGS_TYPE_MASK, RTTIME_FLAGS_TYPE_LOCAL) << Case.pszUtc;
        /* Typed local but without an offset, so the text form is the "Z" one. */
        EXPECT_EQ(Time.offUTC, 0) << Case.pszTz << " " << Case.pszUtc;
        char szBuf[64];
        EXPECT_STREQ(RTTimeToString(&Time, szBuf, sizeof(szBuf)), Case.pszLocal) << Case.pszTz;
    }
}

TEST(WallTime, LocalExplodeFallsBackToTheZoneBias)
{
    TzScope Tz(g_pszTzIst);
    RTTIMESPEC Spec;
    RTTimeSpecSetNano(&Spec, nsFromUtc("2021-07-15T12:00:00.000000123Z"));
    for (const char *pszFunction : { "FileTimeToSystemTime", "SystemTimeToTzSpecificLocalTime", "SystemTimeToFileTime" })
    {
        platFaultInject(pszFunction, ERROR_INVALID_PARAMETER, 1);
        RTTIME Time;
        ASSERT_EQ(RTTimeLocalExplode(&Time, &Spec), &Time);
        char szBuf[64];
        EXPECT_STREQ(RTTimeToString(&Time, szBuf, sizeof(szBuf)), "2021-07-15T17:30:00.000000123Z") << pszFunction;
        platFaultReset();
    }
}

TEST(WallTime, LocalDeltaNano)
{
    struct { const char *pszTz; int64_t nsDelta; } const aCases[] =
    {
        { "XXX-1",    INT64_C(3600000000000) },          /* base bias -60 minutes */
        { g_pszTzIst, INT64_C(19800000000000) },
        { "UTC0",     0 },
        { "XXX+3",    INT64_C(-10800000000000) },
    };
    for (auto const &Case : aCases)
    {
        TzScope Tz(Case.pszTz);
        EXPECT_EQ(RTTimeLocalDeltaNano(), Case.nsDelta) << Case.pszTz;
    }

    /* Daylight saving is not added, whatever the season: one of these two zones
       is always in it. */
    for (auto const &Case : { std::pair{ g_pszTzCet, INT64_C(3600000000000) },
                              std::pair{ g_pszTzSydney, INT64_C(36000000000000) } })
    {
        TzScope Tz(Case.first);
        EXPECT_EQ(RTTimeLocalDeltaNano(), Case.second) << Case.first;
    }

    TzScope Tz(g_pszTzIst);
    platFaultInject("GetTimeZoneInformation", ERROR_INVALID_PARAMETER, 1);
    EXPECT_EQ(RTTimeLocalDeltaNano(), 0);
}

TEST(WallTime, LocalNow)
{
    TzScope Tz(g_pszTzIst);
    RTTIMESPEC Utc, Local;
    RTTimeNow(&Utc);
    RTTimeLocalNow(&Local);
    int64_t const nsDiff = RTTimeSpecGetNano(&Local) - RTTimeSpecGetNano(&Utc);
    EXPECT_GE(nsDiff, INT64_C(19800000000000));
    EXPECT_LT(nsDiff, INT64_C(19800000000000) + INT64_C(5000000000));

    platFaultInject("FileTimeToLocalFileTime", ERROR_INVALID_PARAMETER, 1);
    RTTimeNow(&Utc);
    RTTimeLocalNow(&Local);
    EXPECT_LT(RTTimeSpecGetNano(&Local) - RTTimeSpecGetNano(&Utc), INT64_C(5000000000));
}

TEST(WallTime, TimeZoneInformation)
{
    TzScope Tz(g_pszTzCet);
    TIME_ZONE_INFORMATION Tzi;
    DWORD const dwZone = GetTimeZoneInformation(&Tzi);
    ASSERT_TRUE(dwZone == TIME_ZONE_ID_STANDARD || dwZone == TIME_ZONE_ID_DAYLIGHT);
    EXPECT_EQ(Tzi.Bias, -60);
    EXPECT_EQ(Tzi.StandardBias, 0);
    EXPECT_EQ(Tzi.DaylightBias, -60);
    EXPECT_EQ(std::u16string(Tzi.StandardName), u"CET");
    EXPECT_EQ(std::u16string(Tzi.DaylightName), u"CEST");
    /* Daylight saving starts on the last (5th) Sunday of March at 02:00, ends on the last of October at 03:00. */
    EXPECT_EQ(Tzi.DaylightDate.wMonth, 3);
    EXPECT_EQ(Tzi.DaylightDate.wDayOfWeek, 0);
    EXPECT_EQ(Tzi.DaylightDate.wDay, 5);
    EXPECT_EQ(Tzi.DaylightDate.wHour, 2);
    EXPECT_EQ(Tzi.StandardDate.wMonth, 10);
    EXPECT_EQ(Tzi.StandardDate.wDayOfWeek, 0);
    EXPECT_EQ(Tzi.StandardDate.wDay, 5);
    EXPECT_EQ(Tzi.StandardDate.wHour, 3);

    TzScope TzNoDst(g_pszTzIst);
    EXPECT_EQ(GetTimeZoneInformation(&Tzi), DWORD(TIME_ZONE_ID_UNKNOWN));
    EXPECT_EQ(Tzi.Bias, -330);
    EXPECT_EQ(Tzi.DaylightDate.wMonth, 0);
}

TEST(WallTime, SetIsRefusedWithoutTheSetting)
{
    ASSERT_EQ(std::getenv("PLATFORM_ALLOW_SET_TIME"), nullptr) << "this test must not run where the clock may be set";
    RTTIMESPEC Spec;
    RTTimeNow(&Spec);
    EXPECT_EQ(RTTimeSet(&Spec), VERR_PRIVILEGE_NOT_HELD);
    RTTimeSpecSetNano(&Spec, INT64_MIN);
    EXPECT_EQ(RTTimeSet(&Spec), VERR_PRIVILEGE_NOT_HELD);
    platFaultInject("FileTimeToSystemTime", ERROR_NOT_SUPPORTED, 1);
    RTTimeNow(&Spec);
    EXPECT_EQ(RTTimeSet(&Spec), VERR_NOT_SUPPORTED);
    platFaultReset();
}
