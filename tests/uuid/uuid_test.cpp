/*
 * Tests of UUIDs: creation (random, with the version and variant bits), the
 * text forms in UTF-8 and UTF-16 both ways, malformed texts, and the numeric
 * field order of the comparisons with their null and bad-pointer rules.
 */
#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/uuid.h>

#include <platform/faultinject.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace
{

// Bytes in memory order. The first field 00 11 22 33 is a little-endian number and prints as
// 33221100, while the last eight bytes print in the order they are stored.
const RTUUID g_Sample = { { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff } };
constexpr const char *g_pszSample = "33221100-5544-7766-8899-aabbccddeeff";

// Builds a UUID from its leading bytes and leaves the rest zero. The list may hold at most 16
// bytes, since the loop does not check the index.
RTUUID makeUuid(std::initializer_list<uint8_t> Bytes)
{
    RTUUID Uuid;
    std::memset(&Uuid, 0, sizeof(Uuid));
    unsigned i = 0;
    for (uint8_t b : Bytes)
        Uuid.au8[i++] = b;
    return Uuid;
}

} /* anonymous namespace */


TEST(Uuid, CreateMakesRandomVersion4)
{
    // Collects the texts, so a repeated UUID would make the set smaller than 64.
    std::set<std::string> Seen;
    for (unsigned i = 0; i < 64; i++)
    {
        RTUUID Uuid;
        ASSERT_EQ(RTUuidCreate(&Uuid), VINF_SUCCESS);
        EXPECT_FALSE(RTUuidIsNull(&Uuid));
        // The top four bits of this field hold the version. Below, the top two bits of the clock
        // sequence byte must be binary 10, the variant.
        EXPECT_EQ(Uuid.Gen.u16TimeHiAndVersion >> 12, 4);
        EXPECT_EQ(Uuid.Gen.u8ClockSeqHiAndReserved & 0xc0, 0x80);
        char szUuid[RTUUID_STR_LENGTH];
        ASSERT_EQ(RTUuidToStr(&Uuid, szUuid, sizeof(szUuid)), VINF_SUCCESS);
        // Two groups of 8 and 4 digits and two dashes come first, so index 14 is the leading digit
        // of the third group, which is the version.
        EXPECT_EQ(szUuid[14], '4');
        Seen.insert(szUuid);
    }
    EXPECT_EQ(Seen.size(), 64u);
    EXPECT_EQ(RTUuidCreate(nullptr), VERR_INVALID_POINTER);

    /* A failing system call is converted. */
    platFaultInject("UuidCreate", ERROR_NOT_ENOUGH_MEMORY, 1);
    RTUUID Uuid;
    EXPECT_EQ(RTUuidCreate(&Uuid), VERR_NO_MEMORY);
    /* A UUID unique only on this machine is a success all the same. */
    platFaultInject("UuidCreate", RPC_S_UUID_LOCAL_ONLY, 1);
    EXPECT_EQ(RTUuidCreate(&Uuid), VINF_SUCCESS);
    // An ASSERT between the injections and this line would return early and skip the reset.
    platFaultReset();
}

TEST(Uuid, ClearAndIsNull)
{
    RTUUID Uuid = g_Sample;
    EXPECT_FALSE(RTUuidIsNull(&Uuid));
    EXPECT_EQ(RTUuidClear(&Uuid), VINF_SUCCESS);
    EXPECT_TRUE(RTUuidIsNull(&Uuid));
    // A null pointer gives a different status here than in RTUuidCreate.
    EXPECT_EQ(RTUuidClear(nullptr), VERR_INVALID_PARAMETER);
    EXPECT_TRUE(RTUuidIsNull(nullptr));
    // A low address that is no valid pointer counts as a null UUID too, and must not crash the
    // call.
    EXPECT_TRUE(RTUuidIsNull(reinterpret_cast<PCRTUUID>(uintptr_t(0x100))));
}

TEST(Uuid, TextRoundTrip)
{
    char szUuid[RTUUID_STR_LENGTH];
    ASSERT_EQ(RTUuidToStr(&g_Sample, szUuid, sizeof(szUuid)), VINF_SUCCESS);
    EXPECT_STREQ(szUuid, g_pszSample);
    // The text has 36 characters, so this size lacks room for the terminator.
    EXPECT_EQ(RTUuidToStr(&g_Sample, szUuid, 36), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTUuidToStr(nullptr, szUuid, sizeof(szUuid)), VERR_INVALID_PARAMETER);

    // Parsing accepts either case and optional braces, while formatting yields just the lower-case
    // form without braces.
    for (const char *pszText : { "33221100-5544-7766-8899-aabbccddeeff", "33221100-5544-7766-8899-AABBCCDDEEFF",
                                 "{33221100-5544-7766-8899-aabbccddeeff}", "{33221100-5544-7766-8899-AaBbCcDdEeFf}" })
    {
        RTUUID Uuid;
        ASSERT_EQ(RTUuidFromStr(&Uuid, pszText), VINF_SUCCESS) << pszText;
        EXPECT_EQ(std::memcmp(&Uuid, &g_Sample, sizeof(Uuid)), 0) << pszText;
    }

    RTUTF16 wszUuid[RTUUID_STR_LENGTH];
    // The capacity is in UTF-16 units, hence the element count and not sizeof.
    ASSERT_EQ(RTUuidToUtf16(&g_Sample, wszUuid, RT_ELEMENTS(wszUuid)), VINF_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(wszUuid)), u"33221100-5544-7766-8899-aabbccddeeff");
    EXPECT_EQ(RTUuidToUtf16(&g_Sample, wszUuid, 36), VERR_INVALID_PARAMETER);
    RTUUID Uuid;
    ASSERT_EQ(RTUuidFromUtf16(&Uuid, wszUuid), VINF_SUCCESS);
    EXPECT_EQ(std::memcmp(&Uuid, &g_Sample, sizeof(Uuid)), 0);
    const char16_t *pwszBraced = u"{33221100-5544-7766-8899-AABBCCDDEEFF}";
    ASSERT_EQ(RTUuidFromUtf16(&Uuid, reinterpret_cast<PCRTUTF16>(pwszBraced)), VINF_SUCCESS);
    EXPECT_EQ(std::memcmp(&Uuid, &g_Sample, sizeof(Uuid)), 0);
}

/* Every byte value in every position: the text is the first field as a
   32-bit, the next two as 16-bit little-endian numbers and the last eight
   bytes in memory order, lower-case, in UTF-8 and UTF-16 alike, and nothing
   is written past the terminator. */
TEST(Uuid, TextFormOfEveryByteValue)
{
    for (unsigned uBase = 0; uBase < 256; uBase++)
    {
        RTUUID Uuid;
        // The sum wraps at 256, so over the outer loop each position takes every byte value. With
        // uBase 0 the bytes are 00, 11, 22 up to ff, the same as g_Sample.
        for (unsigned i = 0; i < 16; i++)
            Uuid.au8[i] = uint8_t(uBase + i * 17);
        const uint8_t *pb = Uuid.au8;
        char szExpect[40];
        // The expected text is assembled from single bytes, independent of the field layout. pb[3]
        // is made unsigned first because shifting a value of 0x80 or more by 24 would overflow an
        // int.
        std::snprintf(szExpect, sizeof(szExpect), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                      unsigned(pb[0] | pb[1] << 8 | pb[2] << 16 | unsigned(pb[3]) << 24), unsigned(pb[4] | pb[5] << 8),
                      unsigned(pb[6] | pb[7] << 8), pb[8], pb[9], pb[10], pb[11], pb[12], pb[13], pb[14], pb[15]);

        char szUuid[RTUUID_STR_LENGTH + 2];
        std::memset(szUuid, '#', sizeof(szUuid));
        // The full buffer size is passed, so the marker behind the terminator survives only if the
        // function stops by itself.
        ASSERT_EQ(RTUuidToStr(&Uuid, szUuid, sizeof(szUuid)), VINF_SUCCESS);
        EXPECT_STREQ(szUuid, szExpect) << uBase;
        EXPECT_EQ(szUuid[RTUUID_STR_LENGTH], '#') << uBase;

        RTUTF16 wszUuid[RTUUID_STR_LENGTH + 1];
        wszUuid[RTUUID_STR_LENGTH] = 0x2323;
        ASSERT_EQ(RTUuidToUtf16(&Uuid, wszUuid, RT_ELEMENTS(wszUuid)), VINF_SUCCESS);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(wszUuid)), std::u16string(szExpect, szExpect + 36)) << uBase;
        EXPECT_EQ(wszUuid[RTUUID_STR_LENGTH], 0x2323) << uBase;
    }
}

TEST(Uuid, MalformedText)
{
    static const char * const s_apszBad[] =
    {
        "{33221100-5544-7766-8899-aabbccddeeff",     /* no closing brace */
        "33221100-5544-7766-8899-aabbccddeeff}",     /* closing brace without an opening one */
        "33221100-5544-7766-8899-aabbccddeeff ",     /* trailing space */
        " 33221100-5544-7766-8899-aabbccddeeff",
        "332211005-544-7766-8899-aabbccddeeff",      /* dash in the wrong place */
        "33221100-5544-7766-88990aabbccddeeff",
        "33221100-5544-7766-8899-aabbccddeef",       /* too short */
        "33221100-5544-7766-8899-aabbccddeeff0",
        "33221100-5544-7766-8899-aabbccddeegf",
        "{33221100-5544-7766-8899-aabbccddeeff}x",
        "",
    };
    for (const char *pszBad : s_apszBad)
    {
        // Start from a known value, as many of the texts go wrong only near the end. One has its
        // bad digit next to last, so nothing may be stored before the whole text is checked.
        RTUUID Uuid = g_Sample;
        EXPECT_EQ(RTUuidFromStr(&Uuid, pszBad), VERR_INVALID_UUID_FORMAT) << pszBad;
        EXPECT_EQ(std::memcmp(&Uuid, &g_Sample, sizeof(Uuid)), 0) << "output untouched: " << pszBad;
    }
    RTUUID Uuid;
    EXPECT_EQ(RTUuidFromStr(&Uuid, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTUuidFromStr(nullptr, g_pszSample), VERR_INVALID_PARAMETER);

    /* A UTF-16 unit above 255 where a digit belongs. */
    char16_t wszBad[] = u"33221100-5544-7766-8899-aabbccddeeff";
    // The low byte of 0x0130 is 0x30, the digit '0'. A parser that cut units down to 8 bits would
    // accept it.
    wszBad[3] = 0x0130;
    EXPECT_EQ(RTUuidFromUtf16(&Uuid, reinterpret_cast<PCRTUTF16>(wszBad)), VERR_INVALID_UUID_FORMAT);
    // With a hex digit back in place the same text parses, so the wide unit alone caused the
    // failure.
    wszBad[3] = u'1';
    EXPECT_EQ(RTUuidFromUtf16(&Uuid, reinterpret_cast<PCRTUTF16>(wszBad)), VINF_SUCCESS);
    EXPECT_EQ(RTUuidFromUtf16(&Uuid, nullptr), VERR_INVALID_PARAMETER);
}

TEST(Uuid, CompareIsNumericOnTheFields)
{
    RTUUID const Null = makeUuid({});
    // Bytes are listed in memory order, the fields are little-endian. In the first row ff 00 00 00
    // is 0xff and 00 00 00 01 is 0x01000000, so A is smaller although its first byte is larger. In
    // the third, 0x0200 is above 0x01ff.
    struct { const char *pszWhat; RTUUID A, B; int iExpected; } const aCases[] =
    {
        { "u32 numeric, not bytewise", makeUuid({ 0xff, 0, 0, 0 }), makeUuid({ 0, 0, 0, 1 }), -1 },
        { "first u16",                 makeUuid({ 0, 0, 0, 0, 0x02, 0x00 }), makeUuid({ 0, 0, 0, 0, 0x01, 0x01 }), -1 },
        { "second u16",                makeUuid({ 0, 0, 0, 0, 0, 0, 0x00, 0x02 }), makeUuid({ 0, 0, 0, 0, 0, 0, 0xff, 0x01 }), 1 },
        { "byte 8 before byte 15",     makeUuid({ 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0 }),
                                       makeUuid({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9 }), 1 },
        { "last byte",                 makeUuid({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8 }),
                                       makeUuid({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9 }), -1 },
        { "equal",                     g_Sample, g_Sample, 0 },
    };
    for (auto const &Case : aCases)
    {
        EXPECT_EQ(RTUuidCompare(&Case.A, &Case.B), Case.iExpected) << Case.pszWhat;
        // Swapping the operands must negate the result, which is exactly -1, 0 or 1.
        EXPECT_EQ(RTUuidCompare(&Case.B, &Case.A), -Case.iExpected) << Case.pszWhat;
    }

    PCRTUUID const pBad = reinterpret_cast<PCRTUUID>(uintptr_t(0x20));
    EXPECT_EQ(RTUuidCompare(&g_Sample, &g_Sample), 0);
    // Null and bad pointers compare like the all-zero UUID: equal to it and to each other, and
    // below g_Sample on either side.
    EXPECT_EQ(RTUuidCompare(nullptr, &Null), 0);
    EXPECT_EQ(RTUuidCompare(&Null, nullptr), 0);
    EXPECT_EQ(RTUuidCompare(nullptr, pBad), 0);
    EXPECT_EQ(RTUuidCompare(nullptr, &g_Sample), -1);
    EXPECT_EQ(RTUuidCompare(&g_Sample, nullptr), 1);
    EXPECT_EQ(RTUuidCompare(pBad, &g_Sample), -1);
    EXPECT_EQ(RTUuidCompare(&g_Sample, pBad), 1);
}

TEST(Uuid, CompareWithText)
{
    EXPECT_EQ(RTUuidCompareStr(&g_Sample, g_pszSample), 0);
    EXPECT_EQ(RTUuidCompareStr(&g_Sample, "{33221100-5544-7766-8899-AABBCCDDEEFF}"), 0);
    // Byte 14 decides, ee against ef, before the last byte, where the sample is larger.
    EXPECT_EQ(RTUuidCompareStr(&g_Sample, "33221100-5544-7766-8899-aabbccddef00"), -1);
    // Text that does not parse sorts below the UUID, so this 1 looks the same as a real "greater".
    EXPECT_EQ(RTUuidCompareStr(&g_Sample, "not a uuid"), 1);
    EXPECT_EQ(RTUuidCompareStr(&g_Sample, nullptr), 1);
    EXPECT_EQ(RTUuidCompareStr(nullptr, g_pszSample), -1);

    EXPECT_EQ(RTUuidCompare2Strs(g_pszSample, "{33221100-5544-7766-8899-aabbccddeeff}"), 0);
    // The first field already decides; the final 1 in the second text is never reached.
    EXPECT_EQ(RTUuidCompare2Strs("ff000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000001"), 1);
    EXPECT_EQ(RTUuidCompare2Strs("bad", g_pszSample), -1);
    EXPECT_EQ(RTUuidCompare2Strs(g_pszSample, "bad"), 1);
    // A bad first text gives -1 before the second matters, so two invalid texts do not compare as
    // equal.
    EXPECT_EQ(RTUuidCompare2Strs(nullptr, nullptr), -1);
}
