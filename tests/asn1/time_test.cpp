/*
 * The ASN.1 time types: UTCTime and GeneralizedTime parsing with every
 * message, week and year days checked against Python's datetime, the
 * comparisons across kinds, with points in time and beyond the range of a
 * time spec, the constructors, the per-kind families and the collections.
 */
#include <gtest/gtest.h>

#include "asn1-test-util.h"

#include <nelk/asn1.h>
#include <nelk/err.h>
#include <nelk/time.h>

#include <cstdio>
#include <string>

namespace
{
// Most cursors in this file are opened with these strict DER flags; the truncation loop at the end
// of the last test passes 0 instead.
enum : uint8_t { DER = RTASN1CURSOR_FLAGS_DER };

/** Decodes "tag len text" built from a text, on a guarded buffer. */
template<typename Fn>
int decodeTime(uint8_t uTag, const std::string &text, Fn pfnDecode, PRTASN1TIME pTime, PRTERRINFO pErrInfo,
               std::vector<uint8_t> *pKeep = NULL)
{
    std::string enc;
    enc += (char)uTag;
    // The length is written as a single byte, which is valid DER only up to 127 bytes of text. The
    // longest text used here has 26 characters.
    enc += (char)text.size();
    enc += text;
    std::vector<uint8_t> v(enc.begin(), enc.end());
    // Allocated on the heap so that it can be released at a chosen point, after the decoded record
    // has been redirected to the kept copy.
    GuardedBuf *pBuf = new GuardedBuf(v);
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, pBuf->data(), pBuf->size(), pErrInfo,
                                                    &g_RTAsn1DefaultAllocator, DER, NULL);
    // The garbage fill gives the all-zero check below its meaning: a decoder that failed without
    // clearing the record would leave 0x5a bytes behind.
    memset(pTime, 0x5a, sizeof(*pTime));
    int rc = pfnDecode(pCursor, 0, pTime, "T");
    if (RT_FAILURE(rc))
    {
        EXPECT_TRUE(isAllZero(*pTime)) << text;
    }
    if (pKeep)
    {
        /* Point the decoded record at a copy that outlives the guarded buffer. */
        *pKeep = v;
        // Only a successful record is redirected, since a failed one is expected to stay all zero.
        // The offset of 2 skips the tag and length bytes, so the pointer lands on the first
        // character of the time text.
        if (RT_SUCCESS(rc))
            pTime->Asn1Core.uData.pv = pKeep->data() + 2;
    }
    delete pBuf;
    return rc;
}

// A decoded time together with the bytes its content pointer refers to. Time points into the
// storage of Keep, so a copied object would still point into the original's vector; use it in
// place, as the tests do. The constructor reports failure only through rc, and on failure Time is
// expected to be all zero.
struct DecodedTime
{
    RTASN1TIME           Time;
    std::vector<uint8_t> Keep;
    int                  rc;
    DecodedTime(uint8_t uTag, const char *psz) { rc = decodeTime(uTag, psz, RTAsn1Time_DecodeAsn1, &Time, NULL, &Keep); }
};
}

// Runs each text through both the generic and the UTCTime decoder and expects the same status,
// message and fields from both.
TEST(Asn1Time, UtcTimeParsing)
{
    // The two-digit year turns over between 49 and 50: "49" gives 2049 and "50" gives 1950. The
    // seconds may be left out, so the 11 character form decodes with second 0. Failures fall into
    // stages: wrong length, then wrong characters or a missing Z, then month or clock values out
    // of range, then dates the calendar rejects. Day 0 makes normalizing itself fail, while 29
    // February 2001 and 31 April normalize to something other than what was written and are
    // refused as a mismatch.
    static const struct
    {
        const char *psz;
        int         rc;
        int32_t     iYear;
        uint8_t     uMonth, uDay, uHour, uMinute, uSecond;
        const char *pszMsg;
    } s_aCases[] =
    {
        { "491231235959Z", VINF_SUCCESS, 2049, 12, 31, 23, 59, 59, "" },
        { "500101000000Z", VINF_SUCCESS, 1950, 1, 1, 0, 0, 0, "" },
        { "0001010000Z",   VINF_SUCCESS, 2000, 1, 1, 0, 0, 0, "" },
        { "000229000000Z", VINF_SUCCESS, 2000, 2, 29, 0, 0, 0, "" },
        { "010229000000Z", VERR_ASN1_TIME_NORMALIZE_MISMATCH, 0, 0, 0, 0, 0, 0,
          "T: Normalized result not the same as UTCTime: '010229000000Z'" },
        { "001301000000Z", VERR_ASN1_TIME_BAD_NORMALIZE_INPUT, 0, 0, 0, 0, 0, 0,
          "T: Bad UTCTime values: '001301000000Z'; mth=13 h=0 min=0 sec=0" },
        { "000101240000Z", VERR_ASN1_TIME_BAD_NORMALIZE_INPUT, 0, 0, 0, 0, 0, 0,
          "T: Bad UTCTime values: '000101240000Z'; mth=1 h=24 min=0 sec=0" },
        { "000101006000Z", VERR_ASN1_TIME_BAD_NORMALIZE_INPUT, 0, 0, 0, 0, 0, 0,
          "T: Bad UTCTime values: '000101006000Z'; mth=1 h=0 min=60 sec=0" },
        { "000101000060Z", VERR_ASN1_TIME_BAD_NORMALIZE_INPUT, 0, 0, 0, 0, 0, 0,
          "T: Bad UTCTime values: '000101000060Z'; mth=1 h=0 min=0 sec=60" },
        { "000001000000Z", VERR_ASN1_TIME_BAD_NORMALIZE_INPUT, 0, 0, 0, 0, 0, 0,
          "T: Bad UTCTime values: '000001000000Z'; mth=0 h=0 min=0 sec=0" },
        { "000100000000Z", VERR_ASN1_TIME_NORMALIZE_ERROR, 0, 0, 0, 0, 0, 0,
          "T: RTTimeNormalize failed on UTCTime: '000100000000Z'" },
        { "000431000000Z", VERR_ASN1_TIME_NORMALIZE_MISMATCH, 0, 0, 0, 0, 0, 0,
          "T: Normalized result not the same as UTCTime: '000431000000Z'" },
        { "0001010000+0100", VERR_ASN1_INVALID_UTC_TIME_ENCODING, 0, 0, 0, 0, 0, 0, "T: Bad UTCTime length: 0xf" },
        { "00010100000Z", VERR_ASN1_INVALID_UTC_TIME_ENCODING, 0, 0, 0, 0, 0, 0, "T: Bad UTCTime length: 0xc" },
        { "0001010000000", VERR_ASN1_INVALID_UTC_TIME_ENCODING, 0, 0, 0, 0, 0, 0, "T: Bad UTCTime encoding: '0001010000000'" },
        { "00010100a000Z", VERR_ASN1_INVALID_UTC_TIME_ENCODING, 0, 0, 0, 0, 0, 0, "T: Bad UTCTime encoding: '00010100a000Z'" },
        { "", VERR_ASN1_INVALID_UTC_TIME_ENCODING, 0, 0, 0, 0, 0, 0, "T: Bad UTCTime length: 0x0" },
    };
    for (auto const &c : s_aCases)
    {
        for (int iDecoder = 0; iDecoder < 2; iDecoder++)
        {
            TestErrInfo Err;
            // Rows that succeed expect an empty message, so the buffer has to start as an empty
            // string.
            Err.buf[0] = '\0';
            RTASN1TIME Time;
            int rc = iDecoder == 0 ? decodeTime(ASN1_TAG_UTC_TIME, c.psz, RTAsn1Time_DecodeAsn1, &Time, &Err)
                                   : decodeTime(ASN1_TAG_UTC_TIME, c.psz, RTAsn1UtcTime_DecodeAsn1, &Time, &Err);
            EXPECT_EQ(rc, c.rc) << c.psz;
            EXPECT_EQ(Err.msg(), c.pszMsg) << c.psz;
            // The zero fields in the failing rows are fillers and are not compared.
            if (RT_SUCCESS(rc))
            {
                EXPECT_EQ(Time.Time.i32Year, c.iYear);
                EXPECT_EQ(Time.Time.u8Month, c.uMonth);
                EXPECT_EQ(Time.Time.u8MonthDay, c.uDay);
                EXPECT_EQ(Time.Time.u8Hour, c.uHour);
                EXPECT_EQ(Time.Time.u8Minute, c.uMinute);
                EXPECT_EQ(Time.Time.u8Second, c.uSecond);
                EXPECT_EQ(Time.Time.u32Nanosecond, 0u);
                EXPECT_EQ(Time.Time.fFlags & RTTIME_FLAGS_TYPE_MASK, RTTIME_FLAGS_TYPE_UTC);
                // Checked on both passes, so the per-kind decoder must install the same operations
                // table as the generic one.
                EXPECT_EQ(Time.Asn1Core.pOps, &g_RTAsn1Time_Vtable);
                EXPECT_TRUE(Time.Asn1Core.fFlags & RTASN1CORE_F_DECODED);
            }
        }
    }
}

TEST(Asn1Time, GeneralizedTimeParsing)
{
    // The fraction is scaled to nanoseconds by its position: ".5" becomes 500000000 and
    // ".000000001" becomes 1. Nine digits are therefore the most that fit, and the ten digit row
    // is refused rather than rounded. A trailing zero is refused too, because DER allows one
    // spelling per value. The last two rows show that years 9999 and 1 decode, although neither
    // fits a 64-bit nanosecond time spec.
    static const struct
    {
        const char *psz;
        int         rc;
        uint32_t    uNano;
        const char *pszMsg;
    } s_aCases[] =
    {
        { "20240102030405Z", VINF_SUCCESS, 0, "" },
        { "20240102030405.5Z", VINF_SUCCESS, 500000000, "" },
        { "20240102030405.123456789Z", VINF_SUCCESS, 123456789, "" },
        { "20240102030405.000000001Z", VINF_SUCCESS, 1, "" },
        { "20240102030405.50Z", VERR_ASN1_INVALID_GENERALIZED_TIME_ENCODING, 0,
          "T: Trailing zeros not allowed for GeneralizedTime: '20240102030405.50Z'" },
        { "20240102030405.Z", VERR_ASN1_INVALID_GENERALIZED_TIME_ENCODING, 0,
          "T: No digit following GeneralizedTime fraction dot: '20240102030405.Z'" },
        { "20240102030405.1234567891Z", VERR_ASN1_INVALID_GENERALIZED_TIME_ENCODING, 0,
          "T: Bad GeneralizedTime fraction too long: '20240102030405.1234567891Z'" },
        { "20240102030405,5Z", VERR_ASN1_INVALID_GENERALIZED_TIME_ENCODING, 0,
          "T: Expected GeneralizedTime fraction dot, found: ',' ('20240102030405,5Z')" },
        { "20240102030405.5aZ", VERR_ASN1_INVALID_GENERALIZED_TIME_ENCODING, 0,
          "T: Bad GeneralizedTime fraction digit: '20240102030405.5aZ'" },
        { "2024010203040Z", VERR_ASN1_INVALID_GENERALIZED_TIME_ENCODING, 0, "T: Bad GeneralizedTime length: 0xe" },
        { "2024010203040xZ", VERR_ASN1_INVALID_GENERALIZED_TIME_ENCODING, 0, "T: Bad GeneralizedTime encoding: '2024010203040xZ'" },
        { "20240102030405+", VERR_ASN1_INVALID_GENERALIZED_TIME_ENCODING, 0, "T: Bad GeneralizedTime encoding: '20240102030405+'" },
        { "20241302030405Z", VERR_ASN1_TIME_BAD_NORMALIZE_INPUT, 0,
          "T: Bad GeneralizedTime values: '20241302030405Z'; mth=13 h=3 min=4 sec=5" },
        { "20230229000000Z", VERR_ASN1_TIME_NORMALIZE_MISMATCH, 0,
          "T: Normalized result not the same as GeneralizedTime: '20230229000000Z'" },
        { "99991231235959Z", VINF_SUCCESS, 0, "" },
        { "00010101000000Z", VINF_SUCCESS, 0, "" },
    };
    for (auto const &c : s_aCases)
    {
        TestErrInfo Err;
        Err.buf[0] = '\0';
        RTASN1TIME Time;
        EXPECT_EQ(decodeTime(ASN1_TAG_GENERALIZED_TIME, c.psz, RTAsn1GeneralizedTime_DecodeAsn1, &Time, &Err), c.rc) << c.psz;
        EXPECT_EQ(Err.msg(), c.pszMsg) << c.psz;
        if (RT_SUCCESS(c.rc))
        {
            EXPECT_EQ(Time.Time.u32Nanosecond, c.uNano) << c.psz;
        }
    }
}

// Separates a wrong tag number from a wrong tag class, and a decoder bound to one kind from those
// that accept either.
TEST(Asn1Time, DecoderTagsAndClasses)
{
    TestErrInfo Err;
    RTASN1TIME Time;
    EXPECT_EQ(decodeTime(0x04, "000101000000Z", RTAsn1Time_DecodeAsn1, &Time, &Err), VERR_ASN1_CURSOR_TAG_MISMATCH);
    EXPECT_EQ(Err.msg(), "T: Not UTCTime nor GeneralizedTime: uTag=0x4");
    // 0x97 is 0x80 plus 0x17: the tag number of UTCTime, but in the context-specific class, so the
    // class check has to catch it.
    EXPECT_EQ(decodeTime(0x97, "000101000000Z", RTAsn1Time_DecodeAsn1, &Time, &Err), VERR_ASN1_CURSOR_TAG_FLAG_CLASS_MISMATCH);
    EXPECT_EQ(Err.msg(), "T: Not UTCTime nor GeneralizedTime: fClass=0x80 / uTag=0x17");
    // The encoding is a valid GeneralizedTime; only its kind is wrong for this decoder. The next
    // call feeds the same bytes to the cursor getter, which takes both kinds.
    EXPECT_EQ(decodeTime(0x18, "20000101000000Z", RTAsn1UtcTime_DecodeAsn1, &Time, &Err), VERR_ASN1_CURSOR_TAG_MISMATCH);
    EXPECT_EQ(decodeTime(0x18, "20000101000000Z", RTAsn1CursorGetTime, &Time, &Err), VINF_SUCCESS);
    EXPECT_EQ(Time.Asn1Core.uTag, 24u);
}

TEST(Asn1Time, WeekAndYearDaysMatchPython)
{
    // The dates probe the leap year rules: 1 March is day 61 in 2000 but day 60 in 2100, and 31
    // December is day 366 in 2024 but 365 in 2023.
    static const char *s_apsz[] =
    {
        "19000101000000Z", "19500101000000Z", "19700101000000Z", "19991231235959Z", "20000229120000Z",
        "20000301000000Z", "20231231000000Z", "20240229000000Z", "20241231000000Z", "20380119031408Z",
        "21000301000000Z", "22620411234716Z", "24000229000000Z", "99991231235959Z", "16000101000000Z",
    };
    // The script prints one "weekday yearday" line per argument, in argument order, so the loop
    // below can pair lines with dates by walking the same array. Python's conventions become the
    // expected ones: Monday is weekday 0 and 1 January is year day 1.
    std::string cmd = "python3 -c \"import datetime,sys\nfor a in sys.argv[1:]:\n"
                      " d=datetime.datetime.strptime(a,'%Y%m%d%H%M%SZ'); print(d.weekday(), d.timetuple().tm_yday)\"";
    for (const char *psz : s_apsz)
        cmd += std::string(" ") + psz;
    FILE *pPipe = popen(cmd.c_str(), "r");
    ASSERT_TRUE(pPipe != NULL);
    for (const char *psz : s_apsz)
    {
        unsigned uWeekDay = 99, uYearDay = 999;
        // popen succeeds once the shell starts, even if python3 cannot be run; that case shows up
        // here as missing output.
        ASSERT_EQ(fscanf(pPipe, "%u %u", &uWeekDay, &uYearDay), 2) << psz;
        DecodedTime T(ASN1_TAG_GENERALIZED_TIME, psz);
        ASSERT_EQ(T.rc, VINF_SUCCESS) << psz;
        EXPECT_EQ(T.Time.Time.u8WeekDay, uWeekDay) << psz;
        EXPECT_EQ(T.Time.Time.u16YearDay, uYearDay) << psz;
    }
    // A script that raised an exception would exit with a nonzero status.
    EXPECT_EQ(pclose(pPipe), 0);
}

TEST(Asn1Time, Comparisons)
{
    // Utc and Gen are the same instant in the two encodings, so any difference between them comes
    // from the kind alone.
    DecodedTime Utc(ASN1_TAG_UTC_TIME, "240102030405Z");
    DecodedTime Gen(ASN1_TAG_GENERALIZED_TIME, "20240102030405Z");
    DecodedTime Later(ASN1_TAG_GENERALIZED_TIME, "20240102030405.5Z");
    // Signed 64-bit nanoseconds reach about 292 years either side of 1970. The years 9999 and 1000
    // lie outside that, which forces comparisons with them off the time spec path.
    DecodedTime Never(ASN1_TAG_GENERALIZED_TIME, "99991231235959Z");
    DecodedTime Never2(ASN1_TAG_GENERALIZED_TIME, "99991231235958Z");
    DecodedTime Ancient(ASN1_TAG_GENERALIZED_TIME, "10000101000000Z");
    DecodedTime Epoch(ASN1_TAG_UTC_TIME, "700101000000Z");
    // An all-zero record is how an absent time is represented.
    RTASN1TIME Absent;
    memset(&Absent, 0, sizeof(Absent));

    EXPECT_EQ(RTAsn1Time_Compare(&Utc.Time, &Gen.Time), 0);
    EXPECT_EQ(RTAsn1UtcTime_Compare(&Utc.Time, &Gen.Time), -1);         /* equal instants order by kind */
    EXPECT_EQ(RTAsn1UtcTime_Compare(&Gen.Time, &Utc.Time), 1);
    EXPECT_EQ(RTAsn1UtcTime_Compare(&Gen.Time, &Gen.Time), 1);          /* both of the other kind: against the family's */
    // The mirror case: two UTCTimes given to the GeneralizedTime family order below it, as tag 23
    // is below 24, even when both arguments are the same record.
    EXPECT_EQ(RTAsn1GeneralizedTime_Compare(&Utc.Time, &Utc.Time), -1);
    EXPECT_EQ(RTAsn1GeneralizedTime_Compare(&Gen.Time, &Gen.Time), 0);
    EXPECT_EQ(RTAsn1Time_Compare(&Gen.Time, &Later.Time), -1);
    EXPECT_EQ(RTAsn1Time_Compare(&Later.Time, &Gen.Time), 1);
    EXPECT_EQ(RTAsn1Time_Compare(&Absent, &Absent), 0);
    EXPECT_EQ(RTAsn1Time_Compare(&Absent, &Gen.Time), -1);
    // An absent time against a present one gives -1 in both directions, so with absent operands
    // the result says "different" and cannot be used as a sort order.
    EXPECT_EQ(RTAsn1Time_Compare(&Gen.Time, &Absent), -1);

    /* Beyond 2262 and before 1677: by the calendar fields. */
    EXPECT_EQ(RTAsn1Time_Compare(&Never.Time, &Gen.Time), 1);
    EXPECT_EQ(RTAsn1Time_Compare(&Gen.Time, &Never.Time), -1);
    EXPECT_EQ(RTAsn1Time_Compare(&Never.Time, &Never.Time), 0);
    // One second apart and both out of range, so the field comparison has to go all the way down
    // to the seconds.
    EXPECT_EQ(RTAsn1Time_Compare(&Never2.Time, &Never.Time), -1);
    EXPECT_EQ(RTAsn1Time_Compare(&Ancient.Time, &Gen.Time), -1);
    EXPECT_EQ(RTAsn1Time_Compare(&Gen.Time, &Ancient.Time), 1);
    EXPECT_EQ(RTAsn1Time_Compare(&Ancient.Time, &Never.Time), -1);

    RTTIMESPEC Ts;
    Ts.i64NanosecondsRelativeToUnixEpoch = 0;
    EXPECT_EQ(RTAsn1Time_CompareWithTimeSpec(&Epoch.Time, &Ts), 0);
    // One nanosecond before the epoch, so the decoded time is the later one and the result is 1.
    Ts.i64NanosecondsRelativeToUnixEpoch = -1;
    EXPECT_EQ(RTAsn1Time_CompareWithTimeSpec(&Epoch.Time, &Ts), 1);
    Ts.i64NanosecondsRelativeToUnixEpoch = 1;
    EXPECT_EQ(RTAsn1Time_CompareWithTimeSpec(&Epoch.Time, &Ts), -1);
    EXPECT_EQ(RTAsn1Time_CompareWithTimeSpec(&Absent, &Ts), -1);
    // Even the extreme time specs must not tie with out-of-range times. A conversion that clamped
    // year 9999 to the largest value would return 0 here, and one that wrapped could flip the
    // sign.
    Ts.i64NanosecondsRelativeToUnixEpoch = INT64_MAX;
    EXPECT_EQ(RTAsn1Time_CompareWithTimeSpec(&Never.Time, &Ts), 1);
    EXPECT_EQ(RTAsn1Time_CompareWithTimeSpec(&Ancient.Time, &Ts), -1);
    Ts.i64NanosecondsRelativeToUnixEpoch = INT64_MIN;
    EXPECT_EQ(RTAsn1Time_CompareWithTimeSpec(&Never.Time, &Ts), 1);
    EXPECT_EQ(RTAsn1Time_CompareWithTimeSpec(&Ancient.Time, &Ts), -1);
}

TEST(Asn1Time, FamilyCloneOfOtherKindLeavesDestinationDeleted)
{
    /* The caller never cleans up after a failed clone: the destination must be absent, not left as it was. */
    DecodedTime Gen(ASN1_TAG_GENERALIZED_TIME, "20240102030405Z");
    ASSERT_EQ(Gen.rc, VINF_SUCCESS);
    RTASN1TIME Clone;
    // Filled with garbage so that the zero check shows the failing clone cleared the destination
    // itself.
    memset(&Clone, 0x5a, sizeof(Clone));
    EXPECT_EQ(RTAsn1UtcTime_Clone(&Clone, &Gen.Time, &g_RTAsn1DefaultAllocator), VERR_ASN1_TIME_TAG_MISMATCH);
    EXPECT_TRUE(isAllZero(Clone));
}

TEST(Asn1Time, ConstructorsFamiliesAndCollections)
{
    RTASN1TIME Time;
    memset(&Time, 0, sizeof(Time));
    // 22 is the tag number just below UTCTime's 23, and it is refused as a parameter error.
    EXPECT_EQ(RTAsn1Time_InitEx(&Time, 22, &g_RTAsn1DefaultAllocator), VERR_INVALID_PARAMETER);
    // A freshly initialized time is the Unix epoch with real content bytes, not an empty value: 13
    // characters for UTCTime, and 15 for GeneralizedTime because its year has four digits.
    ASSERT_EQ(RTAsn1UtcTime_Init(&Time, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Time.Asn1Core.cb, 13u);
    EXPECT_EQ(memcmp(Time.Asn1Core.uData.pv, "700101000000Z", 13), 0);
    EXPECT_EQ(Time.Asn1Core.fFlags, RTASN1CORE_F_PRESENT | RTASN1CORE_F_DECODED);
    ASSERT_EQ(RTAsn1GeneralizedTime_Init(&Time, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(Time.Asn1Core.cb, 15u);
    EXPECT_EQ(Time.Asn1Core.uTag, 24u);
    ASSERT_EQ(RTAsn1Time_Init(&Time, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    // The generic constructor picks UTCTime.
    EXPECT_EQ(Time.Asn1Core.uTag, 23u);

    DecodedTime Gen(ASN1_TAG_GENERALIZED_TIME, "20240102030405Z");
    RTASN1TIME Clone;
    EXPECT_EQ(RTAsn1UtcTime_Clone(&Clone, &Gen.Time, &g_RTAsn1DefaultAllocator), VERR_ASN1_TIME_TAG_MISMATCH);
    // The refused clone above needs no cleanup, so the same destination is used again.
    ASSERT_EQ(RTAsn1GeneralizedTime_Clone(&Clone, &Gen.Time, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(RTAsn1Time_Compare(&Clone, &Gen.Time), 0);
    // 2 January is year day 2: the clone carries the derived calendar fields along with the text.
    EXPECT_EQ(Clone.Time.u16YearDay, 2u);
    RTAsn1Time_Delete(&Clone);
    // Deleting returns the record to the absent state, which the sanity check further down relies
    // on when it expects Clone to be reported as missing.
    EXPECT_TRUE(isAllZero(Clone));

    TestErrInfo Err;
    EXPECT_EQ(RTAsn1UtcTime_CheckSanity(&Gen.Time, 0, &Err, "T"), VERR_ASN1_TIME_TAG_MISMATCH);
    EXPECT_EQ(Err.msg(), "T: uTag=0x18, expected 0x17 (UTC TIME)");
    EXPECT_EQ(RTAsn1GeneralizedTime_CheckSanity(&Gen.Time, 0, &Err, "T"), VINF_SUCCESS);
    EXPECT_EQ(RTAsn1GeneralizedTime_CheckSanity(&Clone, 0, &Err, "T"), VERR_ASN1_NOT_PRESENT);
    EXPECT_EQ(Err.msg(), "T: Missing (TIME).");

    /* SET OF times. */
    std::string a = "240102030405Z", b = "20240102030406Z";
    // 0x31 is the SET tag. The content length is 4 + 13 + 15 = 32, where the 4 covers a tag and a
    // length byte for each of the two members. Putting the 0x17 member first also follows DER's
    // ascending order for SET OF.
    std::vector<uint8_t> v = { 0x31, (uint8_t)(4 + a.size() + b.size()), 0x17, (uint8_t)a.size() };
    v.insert(v.end(), a.begin(), a.end());
    v.push_back(0x18);
    v.push_back((uint8_t)b.size());
    v.insert(v.end(), b.begin(), b.end());
    // Stays alive until the end of the test, past the last use of Set, whose items were decoded
    // from it.
    GuardedBuf Buf(v);
    RTASN1CURSORPRIMARY Primary;
    PRTASN1CURSOR pCursor = RTAsn1CursorInitPrimary(&Primary, Buf.data(), Buf.size(), NULL, &g_RTAsn1DefaultAllocator, DER, NULL);
    RTASN1SETOFTIMES Set;
    ASSERT_EQ(RTAsn1SetOfTimes_DecodeAsn1(pCursor, 0, &Set, "Set"), VINF_SUCCESS);
    ASSERT_EQ(Set.cItems, 2u);
    // The members differ in kind and by one second, 05 against 06.
    EXPECT_EQ(RTAsn1Time_Compare(&Set.paItems[0], &Set.paItems[1]), -1);
    EXPECT_EQ(RTAsn1SetOfTimes_CheckSanity(&Set, 0, &Err, "Set"), VINF_SUCCESS);
    RTASN1SETOFTIMES Set2;
    ASSERT_EQ(RTAsn1SetOfTimes_Clone(&Set2, &Set, &g_RTAsn1DefaultAllocator), VINF_SUCCESS);
    EXPECT_EQ(RTAsn1SetOfTimes_Compare(&Set, &Set2), 0);
    // Leaves cItems at 2 with an absent second item, so the sanity check has to visit the items
    // and not just the collection. The whole-set delete below must then cope with an item that is
    // already deleted.
    RTAsn1Time_Delete(&Set2.paItems[1]);
    EXPECT_EQ(RTAsn1SetOfTimes_CheckSanity(&Set2, 0, &Err, "Set"), VERR_ASN1_NOT_PRESENT);
    EXPECT_EQ(Err.msg(), "RTASN1SETOFTIMES::paItems[#]: Missing (TIME).");
    RTAsn1SetOfTimes_Delete(&Set2);
    RTAsn1SetOfTimes_Delete(&Set);
    RTASN1SEQOFTIMES Seq;
    memset(&Seq, 0, sizeof(Seq));
    // An absent collection is reported with a different status than an absent single time, which
    // gives VERR_ASN1_NOT_PRESENT above.
    EXPECT_EQ(RTAsn1SeqOfTimes_CheckSanity(&Seq, 0, &Err, "Seq"), VERR_GENERAL_FAILURE);
    EXPECT_EQ(Err.msg(), "Seq: Missing (RTASN1SEQOFTIMES).");

    /* Truncated time texts right before an inaccessible page. */
    std::string full = "\x18\x13" "20240102030405.123Z";
    // Runs from an empty buffer up to and including the complete 21 byte encoding. No status is
    // asserted: a read past the end would hit the inaccessible page and crash the test.
    for (size_t cb = 0; cb <= full.size(); cb++)
    {
        GuardedBuf Part(full.data(), cb);
        pCursor = RTAsn1CursorInitPrimary(&Primary, Part.data(), Part.size(), NULL, &g_RTAsn1DefaultAllocator, 0, NULL);
        RTASN1TIME T;
        if (RT_SUCCESS(RTAsn1Time_DecodeAsn1(pCursor, 0, &T, "T")))
            RTAsn1Time_Delete(&T);
    }
}
