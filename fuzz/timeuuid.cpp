/*
 * Fuzz target: time and UUID text.  Parsed times format back (the offset
 * form included) into buffers of every size without overrunning them, and a
 * record that formats in full parses back to the same fields; raw records
 * with any field values (offsets up to INT32_MIN) format, normalise and
 * implode without faults.  UUIDs parse from UTF-8 and UTF-16 text, and a
 * parsed UUID prints and parses back to itself.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/time.h>
#include <nelk/utf16.h>
#include <nelk/uuid.h>

#include <memory>

static void fuzzTimeText(const std::string &strText, size_t cbOut)
{
    FuzzCStr Text(strText);
    RTTIME Time;
    if (RTTimeFromString(&Time, Text.get()))
    {
        std::unique_ptr<char[]> pachOut(new char[cbOut ? cbOut : 1]);
        if (cbOut)
            RTTimeToString(&Time, pachOut.get(), cbOut);
        char szFull[128];
        if (RTTimeToString(&Time, szFull, sizeof(szFull)))
        {
            RTTIME Again;
            FUZZ_CHECK(RTTimeFromString(&Again, szFull) != nullptr);
            FUZZ_CHECK(   Again.i32Year == Time.i32Year && Again.u8Month == Time.u8Month
                       && Again.u8MonthDay == Time.u8MonthDay && Again.u8Hour == Time.u8Hour
                       && Again.u8Minute == Time.u8Minute && Again.u8Second == Time.u8Second
                       && Again.u32Nanosecond == Time.u32Nanosecond && Again.offUTC == Time.offUTC);
        }
        RTTIMESPEC Spec;
        RTTimeImplode(&Spec, &Time);
        RTTIME Copy = Time;
        RTTimeNormalize(&Copy);
    }
    RTTIMESPEC Spec;
    if (RTTimeSpecFromString(&Spec, Text.get()))
    {
        char szOut[64];
        FUZZ_CHECK(RTTimeSpecToString(&Spec, szOut, sizeof(szOut)) != nullptr);
    }
}

static void fuzzTimeRecord(FuzzInput &In)
{
    RTTIME Time;
    Time.i32Year       = (int32_t)In.u32();
    Time.u8Month       = In.byte();
    Time.u8WeekDay     = In.byte();
    Time.u16YearDay    = (uint16_t)In.u32();
    Time.u8MonthDay    = In.byte();
    Time.u8Hour        = In.byte();
    Time.u8Minute      = In.byte();
    Time.u8Second      = In.byte();
    Time.u32Nanosecond = In.u32();
    Time.fFlags        = In.u32();
    Time.offUTC        = (int32_t)In.u32();
    size_t const cbOut = In.byte();
    std::unique_ptr<char[]> pachOut(new char[cbOut ? cbOut : 1]);
    if (cbOut)
        RTTimeToString(&Time, pachOut.get(), cbOut);
    char szFull[128];
    RTTimeToString(&Time, szFull, sizeof(szFull));
    RTTIMESPEC Spec;
    RTTimeImplode(&Spec, &Time);
    RTTimeNormalize(&Time);
    RTTimeSpecSetNano(&Spec, (int64_t)In.u64());
    RTTimeExplode(&Time, &Spec);
}

static void fuzzUuidText(const std::string &strText)
{
    FuzzCStr Text(strText);
    RTUUID Uuid;
    if (RT_SUCCESS(RTUuidFromStr(&Uuid, Text.get())))
    {
        char szUuid[RTUUID_STR_LENGTH];
        FUZZ_CHECK(RT_SUCCESS(RTUuidToStr(&Uuid, szUuid, sizeof(szUuid))));
        RTUUID Again;
        FUZZ_CHECK(RT_SUCCESS(RTUuidFromStr(&Again, szUuid)) && RTUuidCompare(&Uuid, &Again) == 0);
        FUZZ_CHECK(RTUuidCompareStr(&Uuid, Text.get()) == 0);
        RTUTF16 wszUuid[RTUUID_STR_LENGTH];
        FUZZ_CHECK(RT_SUCCESS(RTUuidToUtf16(&Uuid, wszUuid, RT_ELEMENTS(wszUuid))));
        FUZZ_CHECK(RT_SUCCESS(RTUuidFromUtf16(&Again, wszUuid)) && RTUuidCompare(&Uuid, &Again) == 0);
    }
    RTUuidCompare2Strs(Text.get(), "00000000-0000-0000-0000-000000000000");

    /* The same text widened unit by unit, in a buffer of its exact size. */
    std::unique_ptr<RTUTF16[]> pawc(new RTUTF16[strText.size() + 1]);
    for (size_t i = 0; i < strText.size(); i++)
        pawc[i] = (uint8_t)strText[i];
    pawc[strText.size()] = 0;
    RTUuidFromUtf16(&Uuid, pawc.get());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    fuzzInitRuntime();
    FuzzInput In(pbData, cbData);
    switch (In.choose(3))
    {
        case 0:
        {
            size_t const cbOut = In.byte();
            fuzzTimeText(In.str(), cbOut);
            break;
        }
        case 1:
            fuzzTimeRecord(In);
            break;
        default:
            fuzzUuidText(In.str());
            break;
    }
    return 0;
}
