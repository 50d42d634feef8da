/*
 * Tests of calendar time: explode and implode over a table of dates (leap
 * days, year boundaries, negative times, both ends of the range), the range
 * checks of implode, normalisation, and the ISO 8601 text form both ways.
 */
#include <gtest/gtest.h>

#include <nelk/time.h>

#include <cstring>
#include <string>

namespace
{

// One instant and the broken-down fields it must explode to. The same row is used in both
// directions, so its fields have to name exactly this nanosecond.
struct DateCase
{
    int64_t  i64Nano;
    int32_t  i32Year;
    // The month and the day of the month count from 1.
    uint8_t  u8Month, u8MonthDay, u8Hour, u8Minute, u8Second;
    uint32_t u32Nano;
    // Counted from Monday as 0: the epoch, a Thursday, has 3.
    uint8_t  u8WeekDay;
    // Counted from 1, so 31 December is 365, or 366 in a leap year such as 2024.
    uint16_t u16YearDay;
    // Selects the expected year flag; it is not compared with a field of its own.
    bool     fLeap;
};

// Several rows sit on either side of a boundary, such as 0 and -1, or the last nanosecond of 2019
// and the first of 2020. Negative instants round down to the earlier second: -1 is 23:59:59 plus
// 999999999 ns, and INT64_MIN, which is -9223372036.854775808 s, leaves 1000000000 - 854775808 =
// 145224192 ns.
const DateCase g_aDates[] =
{
    { 0,                            1970,  1,  1,  0,  0,  0, 0,         3,   1, false },
    { -1,                           1969, 12, 31, 23, 59, 59, 999999999, 2, 365, false },
    { INT64_C(951782400000000000),  2000,  2, 29,  0,  0,  0, 0,         1,  60, true  },
    { INT64_MAX,                    2262,  4, 11, 23, 47, 16, 854775807, 4, 101, false },
    { INT64_MIN,                    1677,  9, 21,  0, 12, 43, 145224192, 1, 264, false },
    { INT64_C(1577836799999999999), 2019, 12, 31, 23, 59, 59, 999999999, 1, 365, false },
    { INT64_C(1577836800000000000), 2020,  1,  1,  0,  0,  0, 0,         2,   1, true  },
    { INT64_C(-2203891200000000000), 1900, 3,  1,  0,  0,  0, 0,         3,  60, false },
    { INT64_C(4107499200000000000), 2100,  2, 28, 12,  0,  0, 0,         6,  59, false },
    { INT64_C(-31536000000000000),  1969,  1,  1,  0,  0,  0, 0,         2,   1, false },
    { INT64_C(-8488882676999999996), 1700, 12, 31, 1,  2,  3, 4,         4, 365, false },
    { INT64_C(9214646400000000000), 2262,  1,  1,  0,  0,  0, 0,         2,   1, false },
    { INT64_C(-9214560000000000001), 1677, 12, 31, 23, 59, 59, 999999999, 4, 365, false },
    { INT64_C(1735646400000000000), 2024, 12, 31, 12,  0,  0, 0,         1, 366, true  },
};

// Fills in a time exactly as given, without any check, so that the tests can build invalid dates
// too. The year day comes before the hour in the argument list. The default flags hold the UTC
// type without a leap or common year bit.
RTTIME makeTime(int32_t i32Year, uint8_t u8Month, uint8_t u8MonthDay, uint16_t u16YearDay,
                uint8_t u8Hour = 0, uint8_t u8Minute = 0, uint8_t u8Second = 0, uint32_t u32Nano = 0,
                uint32_t fFlags = RTTIME_FLAGS_TYPE_UTC)
{
    RTTIME Time;
    // The week day and the UTC offset have no parameter and stay 0 from here; a test that needs an
    // offset sets it afterwards.
    std::memset(&Time, 0, sizeof(Time));
    Time.i32Year = i32Year;
    Time.u8Month = u8Month;
    Time.u8MonthDay = u8MonthDay;
    Time.u16YearDay = u16YearDay;
    Time.u8Hour = u8Hour;
    Time.u8Minute = u8Minute;
    Time.u8Second = u8Second;
    Time.u32Nanosecond = u32Nano;
    Time.fFlags = fFlags;
    return Time;
}

} /* anonymous namespace */


TEST(Calendar, LeapYears)
{
    // Centuries are leap years only when divisible by 400, which separates 1900 and 2100 from 2000
    // and 2400. The rule carries on through year 0 and below: -400 is a leap year, -100 is not.
    struct { int32_t i32Year; bool fLeap; } const aCases[] =
    {
        { 2000, true }, { 1900, false }, { 2024, true }, { 2023, false }, { 2100, false }, { 2400, true },
        { 0, true }, { -4, true }, { -100, false }, { -400, true }, { -1, false },
    };
    for (auto const &Case : aCases)
        EXPECT_EQ(RTTimeIsLeapYear(Case.i32Year), Case.fLeap) << Case.i32Year;
}

TEST(Calendar, ExplodeAndImplodeRoundTrip)
{
    for (DateCase const &Case : g_aDates)
    {
        RTTIMESPEC Spec;
        RTTimeSpecSetNano(&Spec, Case.i64Nano);
        RTTIME Time;
        // Success is reported by returning the pointer passed in, which is what lets the calls be
        // nested further down.
        ASSERT_EQ(RTTimeExplode(&Time, &Spec), &Time);
        EXPECT_EQ(Time.i32Year, Case.i32Year) << Case.i64Nano;
        EXPECT_EQ(Time.u8Month, Case.u8Month) << Case.i64Nano;
        EXPECT_EQ(Time.u8MonthDay, Case.u8MonthDay) << Case.i64Nano;
        EXPECT_EQ(Time.u8Hour, Case.u8Hour) << Case.i64Nano;
        EXPECT_EQ(Time.u8Minute, Case.u8Minute) << Case.i64Nano;
        EXPECT_EQ(Time.u8Second, Case.u8Second) << Case.i64Nano;
        EXPECT_EQ(Time.u32Nanosecond, Case.u32Nano) << Case.i64Nano;
        EXPECT_EQ(Time.u8WeekDay, Case.u8WeekDay) << Case.i64Nano;
        EXPECT_EQ(Time.u16YearDay, Case.u16YearDay) << Case.i64Nano;
        // The UTC type is 0x02; a leap year adds 0x40 and any other year 0x80, so one of the two
        // year bits is expected in each row.
        EXPECT_EQ(Time.fFlags, Case.fLeap ? 0x42u : 0x82u) << Case.i64Nano;
        EXPECT_EQ(Time.offUTC, 0) << Case.i64Nano;

        RTTIMESPEC Back;
        // Explode's result goes back unchanged, so both functions must agree on the fields as well
        // as on the nanosecond.
        ASSERT_EQ(RTTimeImplode(&Back, &Time), &Back) << Case.i64Nano;
        EXPECT_EQ(RTTimeSpecGetNano(&Back), Case.i64Nano);
    }

    /* Every 997 hours and a few nanoseconds across the range. */
    for (int64_t i64 = INT64_MIN; i64 < INT64_MAX - INT64_C(3589200000000017); i64 += INT64_C(3589200000000017))
    {
        // The loop stops one step short of INT64_MAX, so that adding the step cannot overflow. As
        // 997 hours are 41 days and 13 hours, the time of day shifts with each step along with the
        // date.
        RTTIMESPEC Spec, Back;
        RTTIME Time;
        RTTimeSpecSetNano(&Spec, i64);
        // Implode returns null for a null time, so a failure of either call is caught here.
        ASSERT_NE(RTTimeImplode(&Back, RTTimeExplode(&Time, &Spec)), nullptr) << i64;
        ASSERT_EQ(RTTimeSpecGetNano(&Back), i64);
        // An exploded time is already in normal form. Comparing the whole structure also covers
        // the week day, the flags and the offset, which Normalize must work out to the same
        // values.
        RTTIME Normalized = Time;
        ASSERT_NE(RTTimeNormalize(&Normalized), nullptr);
        ASSERT_EQ(std::memcmp(&Normalized, &Time, sizeof(Time)), 0) << i64;
    }
}

TEST(Calendar, ImplodeRangeChecks)
{
    RTTIMESPEC Spec;
    // The last instant that fits in 64 bits. One nanosecond more is 854775808, still a valid
    // nanosecond field, so the refusal below has to come from the range check on the total.
    RTTIME Time = makeTime(2262, 4, 11, 101, 23, 47, 16, 854775807);
    ASSERT_NE(RTTimeImplode(&Spec, &Time), nullptr);
    EXPECT_EQ(RTTimeSpecGetNano(&Spec), INT64_MAX);
    Time.u32Nanosecond++;
    EXPECT_EQ(RTTimeImplode(&Spec, &Time), nullptr);

    // The same at the lower end: 145224191 is a valid field value, but the total would fall below
    // INT64_MIN.
    Time = makeTime(1677, 9, 21, 264, 0, 12, 43, 145224192);
    ASSERT_NE(RTTimeImplode(&Spec, &Time), nullptr);
    EXPECT_EQ(RTTimeSpecGetNano(&Spec), INT64_MIN);
    Time.u32Nanosecond--;
    EXPECT_EQ(RTTimeImplode(&Spec, &Time), nullptr);

    /* Year day 60 of 2020 is 29 February whatever the month fields say. */
    Time = makeTime(2020, 7, 4, 60);
    // Day 60 is 31 days of January plus 29 of February; the 4 July in the month fields has no
    // effect.
    ASSERT_NE(RTTimeImplode(&Spec, &Time), nullptr);
    RTTIME Back;
    RTTimeExplode(&Back, &Spec);
    EXPECT_EQ(Back.u8Month, 2);
    EXPECT_EQ(Back.u8MonthDay, 29);

    // Implode refuses fields out of range instead of carrying them over. Year day 366 is refused
    // for 2001 but 2000 needs 367 to fail, so the limit follows the leap year. The last two rows
    // lie in 1677 and 2262, years that are only partly representable, so a check of the year alone
    // would let them through.
    struct { const char *pszWhat; RTTIME Time; } const aBad[] =
    {
        { "1676",            makeTime(1676, 6, 1, 153) },
        { "2263",            makeTime(2263, 1, 1, 1) },
        { "nanosecond",      makeTime(2000, 1, 1, 1, 0, 0, 0, 1000000000) },
        { "second",          makeTime(2000, 1, 1, 1, 0, 0, 60) },
        { "minute",          makeTime(2000, 1, 1, 1, 0, 60) },
        { "hour",            makeTime(2000, 1, 1, 1, 24) },
        { "year day 0",      makeTime(2000, 1, 1, 0) },
        { "year day 366",    makeTime(2001, 12, 31, 366) },
        { "year day 367",    makeTime(2000, 12, 31, 367) },
        { "before 1677-09-21", makeTime(1677, 9, 20, 263, 23, 59, 59) },
        { "after 2262-04-11",  makeTime(2262, 4, 12, 102) },
    };
    for (auto const &Case : aBad)
        EXPECT_EQ(RTTimeImplode(&Spec, &Case.Time), nullptr) << Case.pszWhat;
    // Time still holds the valid date from 2020, so the null output pointer is the sole reason to
    // refuse.
    EXPECT_EQ(RTTimeImplode(nullptr, &Time), nullptr);
    EXPECT_EQ(RTTimeImplode(&Spec, nullptr), nullptr);
}

TEST(Calendar, Normalize)
{
    // Each row gives an input and the fields expected after carrying. A non-zero year day decides
    // the date; with year day 0 the month and day are used, and they may overflow: month 14 of
    // 2019 is February 2020, and 31 February 2021 is day 31 + 31 = 62, which is 3 March.
    struct
    {
        const char *pszWhat;
        RTTIME      In;
        int32_t     i32Year;
        uint8_t     u8Month, u8MonthDay;
        uint16_t    u16YearDay;
        uint8_t     u8Hour, u8Minute, u8Second;
        // In "carries upwards", 3500000000 ns give 3 s and 500000000 ns; 120 + 3 s give 2 min 3 s;
        // 59 + 2 min give 1 h 1 min; 47 + 1 h give 2 days and 0 h; day 59 + 2 is 61, 2 March.
        uint32_t    u32Nano;
        uint8_t     u8WeekDay;
        // The year bit belongs to the resulting year: day 366 of 2019 becomes 1 January 2020 and
        // so gets 0x42. Years 1000 and 3000 show that Normalize is not bound to the 64-bit
        // nanosecond range that limits Implode.
        uint32_t    fFlags;
    } const aCases[] =
    {
        { "year day wins",        makeTime(2019, 0, 0, 32),     2019,  2,  1,  32, 0, 0, 0, 0, 4, 0x82 },
        { "year day 366 of 2019", makeTime(2019, 0, 0, 366),    2020,  1,  1,   1, 0, 0, 0, 0, 2, 0x42 },
        { "consistent date kept", makeTime(2019, 8, 12, 224),   2019,  8, 12, 224, 0, 0, 0, 0, 0, 0x82 },
        { "second past the year", makeTime(2019, 12, 31, 365, 23, 59, 59, 1000000000),
                                                                2020,  1,  1,   1, 0, 0, 0, 0, 2, 0x42 },
        { "month 14",             makeTime(2019, 14, 10, 0),    2020,  2, 10,  41, 0, 0, 0, 0, 0, 0x42 },
        { "31 February 2021",     makeTime(2021, 2, 31, 0),     2021,  3,  3,  62, 0, 0, 0, 0, 2, 0x82 },
        { "32 December",          makeTime(2021, 12, 32, 0),    2022,  1,  1,   1, 0, 0, 0, 0, 5, 0x82 },
        { "carries upwards",      makeTime(2021, 2, 28, 59, 47, 59, 120, 3500000000u),
                                                                2021,  3,  2,  61, 0, 1,  3, 500000000, 1, 0x82 },
        { "type 0 becomes UTC",   makeTime(2021, 1, 1, 1, 0, 0, 0, 0, 0),
                                                                2021,  1,  1,   1, 0, 0, 0, 0, 4, 0x82 },
        { "undefined type 1",     makeTime(2021, 1, 1, 1, 0, 0, 0, 0, 1),
                                                                2021,  1,  1,   1, 0, 0, 0, 0, 4, 0x83 },
        { "far future",           makeTime(3000, 1, 1, 1),      3000,  1,  1,   1, 0, 0, 0, 0, 2, 0x82 },
        { "far past",             makeTime(1000, 1, 1, 1),      1000,  1,  1,   1, 0, 0, 0, 0, 2, 0x82 },
        { "negative year",        makeTime(-1, 3, 1, 0),          -1,  3,  1,  60, 0, 0, 0, 0, 0, 0x82 },
    };
    for (auto const &Case : aCases)
    {
        // Normalize works in place and the table is const, so it gets a copy.
        RTTIME Time = Case.In;
        ASSERT_EQ(RTTimeNormalize(&Time), &Time) << Case.pszWhat;
        EXPECT_EQ(Time.i32Year, Case.i32Year) << Case.pszWhat;
        EXPECT_EQ(Time.u8Month, Case.u8Month) << Case.pszWhat;
        EXPECT_EQ(Time.u8MonthDay, Case.u8MonthDay) << Case.pszWhat;
        EXPECT_EQ(Time.u16YearDay, Case.u16YearDay) << Case.pszWhat;
        EXPECT_EQ(Time.u8Hour, Case.u8Hour) << Case.pszWhat;
        EXPECT_EQ(Time.u8Minute, Case.u8Minute) << Case.pszWhat;
        EXPECT_EQ(Time.u8Second, Case.u8Second) << Case.pszWhat;
        EXPECT_EQ(Time.u32Nanosecond, Case.u32Nano) << Case.pszWhat;
        EXPECT_EQ(Time.u8WeekDay, Case.u8WeekDay) << Case.pszWhat;
        EXPECT_EQ(Time.fFlags, Case.fFlags) << Case.pszWhat;
    }

    // Month 0 or day 0 is refused here because the year day is 0 as well, which leaves nothing to
    // fix the date. With year day 32, the first row of the table above accepts the same zeros.
    struct { const char *pszWhat; RTTIME Time; } const aRefused[] =
    {
        { "local type",     makeTime(2021, 1, 1, 1, 0, 0, 0, 0, RTTIME_FLAGS_TYPE_LOCAL) },
        { "undefined flag", makeTime(2021, 1, 1, 1, 0, 0, 0, 0, RTTIME_FLAGS_TYPE_UTC | 0x100) },
        { "month 0",        makeTime(2021, 0, 5, 0) },
        { "month day 0",    makeTime(2021, 5, 0, 0) },
    };
    for (auto const &Case : aRefused)
    {
        RTTIME Time = Case.Time;
        EXPECT_EQ(RTTimeNormalize(&Time), nullptr) << Case.pszWhat;
    }
    // A non-zero offset is refused even when the type is UTC.
    RTTIME Offset = makeTime(2021, 1, 1, 1);
    Offset.offUTC = 60;
    EXPECT_EQ(RTTimeNormalize(&Offset), nullptr);
    EXPECT_EQ(RTTimeNormalize(nullptr), nullptr);
}

TEST(Calendar, ToString)
{
    char szBuf[64];
    RTTIMESPEC Spec;
    EXPECT_STREQ(RTTimeSpecToString(RTTimeSpecSetNano(&Spec, 0), szBuf, sizeof(szBuf)), "1970-01-01T00:00:00.000000000Z");
    // The text has 30 characters, so a buffer of 30 lacks room for the terminator and 31 is the
    // smallest that works.
    EXPECT_EQ(RTTimeSpecToString(&Spec, szBuf, 30), nullptr);
    EXPECT_EQ(RTTimeSpecToString(&Spec, szBuf, 31), szBuf);
    EXPECT_STREQ(RTTimeSpecToString(RTTimeSpecSetNano(&Spec, -1), szBuf, sizeof(szBuf)), "1969-12-31T23:59:59.999999999Z");
    EXPECT_STREQ(RTTimeSpecToString(RTTimeSpecSetNano(&Spec, INT64_MAX), szBuf, sizeof(szBuf)),
                 "2262-04-11T23:47:16.854775807Z");

    // The offset is in minutes and is written as hours and minutes without a colon: 90 becomes
    // +0130. Local time with offset 0 ends in Z, as UTC does, and for the UTC type the offset is
    // ignored.
    struct { int32_t offUTC; uint32_t fType; const char *pszExpected; } const aCases[] =
    {
        {  90, RTTIME_FLAGS_TYPE_LOCAL, "2019-08-12T10:20:30.123456789+0130" },
        { -90, RTTIME_FLAGS_TYPE_LOCAL, "2019-08-12T10:20:30.123456789-0130" },
        { 600, RTTIME_FLAGS_TYPE_LOCAL, "2019-08-12T10:20:30.123456789+1000" },
        {   0, RTTIME_FLAGS_TYPE_LOCAL, "2019-08-12T10:20:30.123456789Z" },
        { 120, RTTIME_FLAGS_TYPE_UTC,   "2019-08-12T10:20:30.123456789Z" },
    };
    for (auto const &Case : aCases)
    {
        RTTIME Time = makeTime(2019, 8, 12, 224, 10, 20, 30, 123456789, Case.fType);
        Time.offUTC = Case.offUTC;
        EXPECT_STREQ(RTTimeToString(&Time, szBuf, sizeof(szBuf)), Case.pszExpected);
        // The length without the terminator, and therefore a buffer size one byte too small.
        size_t const cch = std::strlen(Case.pszExpected);
        EXPECT_EQ(RTTimeToString(&Time, szBuf, cch), nullptr) << Case.pszExpected;
        EXPECT_EQ(RTTimeToString(&Time, szBuf, cch + 1), szBuf) << Case.pszExpected;
    }
    /* The most negative offset has a magnitude beyond 32 bits: its hours take more than
       two digits, so the sign is not fifth from the end and the text counts as cut. */
    RTTIME Extreme = makeTime(2019, 8, 12, 224, 10, 20, 30, 123456789, RTTIME_FLAGS_TYPE_LOCAL);
    // 2147483648 minutes are 35791394 hours and 8 minutes, hence the digits 3579139408.
    Extreme.offUTC = INT32_MIN;
    EXPECT_EQ(RTTimeToString(&Extreme, szBuf, sizeof(szBuf)), nullptr);
    // The buffer holds the entire text although the call returned null, so the result, not the
    // buffer, tells whether the call succeeded.
    EXPECT_STREQ(szBuf, "2019-08-12T10:20:30.123456789-3579139408");
    Extreme.offUTC = INT32_MAX;
    EXPECT_EQ(RTTimeToString(&Extreme, szBuf, sizeof(szBuf)), nullptr);
    EXPECT_STREQ(szBuf, "2019-08-12T10:20:30.123456789+3579139407");

    /* A text cut after the month or day of a year of eight or more characters has
       a '-' fifth from its end; it is still a cut text. */
    struct { int32_t i32Year; size_t cb; const char *pszCut; const char *pszFull; } const aLongYears[] =
    {
        { 10000000,    17, "10000000-01-01T0",    "10000000-01-01T00:00:00.000000000+0100" },
        { -1000000000, 17, "-1000000000-01-0",    "-1000000000-01-01T00:00:00.000000000+0100" },
        { INT32_MIN,   20, "-2147483648-01-01T0", "-2147483648-01-01T00:00:00.000000000+0100" },
    };
    for (auto const &Case : aLongYears)
    {
        RTTIME Time = makeTime(Case.i32Year, 1, 1, 1, 0, 0, 0, 0, RTTIME_FLAGS_TYPE_LOCAL);
        // With an offset of 0 the text would end in Z and not have the sign that this case is
        // about.
        Time.offUTC = 60;
        EXPECT_EQ(RTTimeToString(&Time, szBuf, Case.cb), nullptr) << Case.pszFull;
        EXPECT_STREQ(szBuf, Case.pszCut);
        size_t const cch = std::strlen(Case.pszFull);
        EXPECT_EQ(RTTimeToString(&Time, szBuf, cch), nullptr) << Case.pszFull;
        EXPECT_STREQ(RTTimeToString(&Time, szBuf, cch + 1), Case.pszFull);
    }

    RTTIME Negative = makeTime(-12, 3, 4, 63, 5, 6, 7, 8);
    // A negative year keeps its sign and is not padded to four digits.
    EXPECT_STREQ(RTTimeToString(&Negative, szBuf, sizeof(szBuf)), "-12-03-04T05:06:07.000000008Z");
}

TEST(Calendar, FromString)
{
    // Spaces and tabs around the text are accepted, and a missing zone gives local type with
    // offset 0. Z gives type 0x02, a numeric zone 0x03 with the offset in minutes. Unlike Explode,
    // the parser sets 0x40 for a leap year but no 0x80 for other years, so 2019 with Z is 0x02 and
    // not 0x82.
    struct
    {
        const char *pszText;
        int32_t     i32Year;
        uint8_t     u8Month, u8MonthDay;
        uint16_t    u16YearDay;
        uint8_t     u8Hour, u8Minute, u8Second;
        uint32_t    u32Nano;
        uint32_t    fFlags;
        int32_t     offUTC;
    } const aCases[] =
    {
        { "2019-08-12T10:20:30Z",                 2019, 8, 12, 224, 10, 20, 30, 0,         0x02, 0 },
        { "2019-08-12T10:20:30.123456789+0130",   2019, 8, 12, 224, 10, 20, 30, 123456789, 0x03, 90 },
        { "2019-08-12T10:20:30.123456789-0130",   2019, 8, 12, 224, 10, 20, 30, 123456789, 0x03, -90 },
        { "2019-08-12T10:20:30+0200",             2019, 8, 12, 224, 10, 20, 30, 0,         0x03, 120 },
        { "2019-08-12T10:20:30",                  2019, 8, 12, 224, 10, 20, 30, 0,         0x03, 0 },
        { "  2020-02-29T23:59:59.000000001Z \t",  2020, 2, 29,  60, 23, 59, 59, 1,         0x42, 0 },
        { "2020-12-31T00:00:00Z",                 2020, 12, 31, 366, 0, 0, 0,   0,         0x42, 0 },
        /* The fraction is the nanosecond count as written, whatever its number of digits. */
        { "2019-08-12T10:20:30.5Z",               2019, 8, 12, 224, 10, 20, 30, 5,         0x02, 0 },
        { "2019-08-12T10:20:30.05Z",              2019, 8, 12, 224, 10, 20, 30, 5,         0x02, 0 },
        { "2019-08-12T10:20:30.000000005Z",       2019, 8, 12, 224, 10, 20, 30, 5,         0x02, 0 },
        { "2019-08-12T10:20:30.0000000005Z",      2019, 8, 12, 224, 10, 20, 30, 5,         0x02, 0 },
        { "2019-08-12T10:20:30.120+0100",         2019, 8, 12, 224, 10, 20, 30, 120,       0x03, 60 },
        { "2019-08-12T10:20:30.999999999 ",       2019, 8, 12, 224, 10, 20, 30, 999999999, 0x03, 0 },
        { "-44-03-15T12:00:00Z",                   -44, 3, 15,  75, 12, 0, 0,   0,         0x42, 0 },
    };
    for (auto const &Case : aCases)
    {
        RTTIME Time;
        // A non-zero pattern shows that the parser itself writes the fields checked below, zeros
        // included, and that it leaves the week day alone.
        std::memset(&Time, 0xee, sizeof(Time));
        ASSERT_EQ(RTTimeFromString(&Time, Case.pszText), &Time) << Case.pszText;
        EXPECT_EQ(Time.i32Year, Case.i32Year) << Case.pszText;
        EXPECT_EQ(Time.u8Month, Case.u8Month) << Case.pszText;
        EXPECT_EQ(Time.u8MonthDay, Case.u8MonthDay) << Case.pszText;
        EXPECT_EQ(Time.u16YearDay, Case.u16YearDay) << Case.pszText;
        EXPECT_EQ(Time.u8Hour, Case.u8Hour) << Case.pszText;
        EXPECT_EQ(Time.u8Minute, Case.u8Minute) << Case.pszText;
        EXPECT_EQ(Time.u8Second, Case.u8Second) << Case.pszText;
        EXPECT_EQ(Time.u32Nanosecond, Case.u32Nano) << Case.pszText;
        EXPECT_EQ(Time.fFlags, Case.fFlags) << Case.pszText;
        EXPECT_EQ(Time.offUTC, Case.offUTC) << Case.pszText;
        EXPECT_EQ(Time.u8WeekDay, 0xee) << "the week day is not set: " << Case.pszText;
    }

    /* The writer's forms read back to the same text. */
    char szBuf[64];
    // These come back unchanged because they have all nine digits of the fraction; a shorter one
    // such as .5 is read as 5 ns and would be written as .000000005.
    for (const char *pszText : { "2019-08-12T10:20:30.123456789+0130", "2019-08-12T10:20:30.123456789-0130",
                                 "1999-12-31T23:59:59.999999999Z" })
    {
        RTTIME Time;
        ASSERT_NE(RTTimeFromString(&Time, pszText), nullptr);
        EXPECT_STREQ(RTTimeToString(&Time, szBuf, sizeof(szBuf)), pszText);
    }

    // Zones with a colon, a missing time, impossible dates, hour 24, second 60 and trailing
    // characters, even a newline, are refused. The fraction is limited by value, not length:
    // .1000000000 is one above 999999999 and fails, while .0000000005 has as many digits and is
    // accepted above.
    static const char * const s_apszBad[] =
    {
        "2019-08-12T10:20:30+01:30", "2019-08-12", "2019-02-29T00:00:00Z", "2019-08-12T10:20:30Zx",
        "2019-08-12T10:20:30 x", "2019-13-01T00:00:00Z", "2019-00-01T00:00:00Z", "2019-04-31T00:00:00Z",
        "2019-08-12T24:00:00Z", "2019-08-12T10:60:00Z", "2019-08-12T10:20:60Z", "2019-08-12 10:20:30Z",
        "2019-08-12T10:20Z", "2019-08-12T10:20:30.Z", "2019-08-12T10:20:30.1234567890Z", "2019-08-12T10:20:30.1000000000Z",
        "2019-08-12T10:20:30.-5Z", "", "Z",
        "2019/08/12T10:20:30Z", "2019-08-12T10:20:30\n",
    };
    for (const char *pszText : s_apszBad)
    {
        RTTIME Time;
        EXPECT_EQ(RTTimeFromString(&Time, pszText), nullptr) << pszText;
    }
}

TEST(Calendar, SpecFromString)
{
    RTTIMESPEC Spec;
    // One second plus a fraction that counts as 5 ns, not as half a second.
    ASSERT_EQ(RTTimeSpecFromString(&Spec, "1970-01-01T00:00:01.5Z"), &Spec);
    EXPECT_EQ(RTTimeSpecGetNano(&Spec), INT64_C(1000000005));
    /* The zone is ignored: the fields are taken as UTC. */
    ASSERT_EQ(RTTimeSpecFromString(&Spec, "2000-02-29T00:00:00.000000000+0130"), &Spec);
    EXPECT_EQ(RTTimeSpecGetNano(&Spec), INT64_C(951782400000000000));
    // A well-formed date, but earlier than 1677 and so outside what a 64-bit nanosecond count can
    // hold.
    EXPECT_EQ(RTTimeSpecFromString(&Spec, "1600-01-01T00:00:00Z"), nullptr);
    EXPECT_EQ(RTTimeSpecFromString(&Spec, "not a time"), nullptr);

    char szBuf[40];
    // Nine digits of fraction lose nothing, so even both ends of the range must come back exactly.
    for (int64_t i64 : { INT64_C(0), INT64_C(-1), INT64_MAX, INT64_MIN, INT64_C(1577836799999999999) })
    {
        RTTimeSpecSetNano(&Spec, i64);
        ASSERT_NE(RTTimeSpecToString(&Spec, szBuf, sizeof(szBuf)), nullptr);
        RTTIMESPEC Back;
        ASSERT_NE(RTTimeSpecFromString(&Back, szBuf), nullptr) << szBuf;
        EXPECT_EQ(RTTimeSpecGetNano(&Back), i64) << szBuf;
    }
}

TEST(Calendar, TimeSpecHelpers)
{
    RTTIMESPEC Spec, Other;
    // Conversion to coarser units truncates towards zero: -1.999999 ms gives -1, not -2. Explode,
    // by contrast, rounds negative times down.
    EXPECT_EQ(RTTimeSpecGetMilli(RTTimeSpecSetNano(&Spec, INT64_C(-1999999))), -1);
    EXPECT_EQ(RTTimeSpecGetMicro(RTTimeSpecSetMilli(&Spec, 5)), 5000);
    EXPECT_EQ(RTTimeSpecGetSeconds(RTTimeSpecSetMicro(&Spec, 2500000)), 2);
    EXPECT_EQ(RTTimeSpecGetNano(RTTimeSpecSetSeconds(&Spec, 3)), INT64_C(3000000000));
    // Add and subtract change Spec in place: 3 s + 10 - 4 ns. The comparisons below rely on this
    // value being left in it.
    EXPECT_EQ(RTTimeSpecGetNano(RTTimeSpecSubNano(RTTimeSpecAddNano(&Spec, 10), 4)), INT64_C(3000000006));
    RTTimeSpecSetNano(&Other, INT64_C(3000000006));
    EXPECT_TRUE(RTTimeSpecIsEqual(&Spec, &Other));
    EXPECT_EQ(RTTimeSpecCompare(&Spec, &Other), 0);
    // A difference of a single nanosecond must decide the order, with exactly -1 or 1 as the
    // result.
    RTTimeSpecAddNano(&Other, 1);
    EXPECT_EQ(RTTimeSpecCompare(&Spec, &Other), -1);
    EXPECT_EQ(RTTimeSpecCompare(&Other, &Spec), 1);
    // NT time counts units of 100 ns from 1 January 1601; the constant is the Unix epoch on that
    // scale.
    EXPECT_EQ(RTTimeSpecGetNtTime(RTTimeSpecSetNano(&Spec, 0)), INT64_C(116444736000000000));
    // Ten units past the epoch are 10 * 100 = 1000 ns.
    EXPECT_EQ(RTTimeSpecGetNano(RTTimeSpecSetNtTime(&Spec, INT64_C(116444736000000010))), 1000);
}
