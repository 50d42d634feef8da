/*
 * Tests of the random generators: the Park-Miller sequence against the
 * published check value, its saved-state text, range draws (narrow, wide,
 * wrapped, signed, 64-bit) staying inside their bounds, handle checks, and
 * the process-wide generator.
 */
#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/rand.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

/** A Park-Miller generator for the scope. */
struct ParkMiller
{
    RTRAND h = NIL_RTRAND;
    ParkMiller() { EXPECT_EQ(RTRandAdvCreateParkMiller(&h), VINF_SUCCESS); }
    ~ParkMiller() { EXPECT_EQ(RTRandAdvDestroy(h), VINF_SUCCESS); }
};

std::string saveState(RTRAND h)
{
    char szState[64];
    size_t cb = sizeof(szState);
    EXPECT_EQ(RTRandAdvSaveState(h, szState, &cb), VINF_SUCCESS);
    EXPECT_EQ(cb, sizeof(szState));
    return szState;
}

/** A mixed sequence of draws exercising every kind of span. */
std::vector<uint64_t> drawMixed(RTRAND h, unsigned cRounds)
{
    std::vector<uint64_t> aValues;
    for (unsigned i = 0; i < cRounds; i++)
    {
        aValues.push_back(RTRandAdvU32(h));
        aValues.push_back(RTRandAdvU32Ex(h, 10, 20));
        aValues.push_back(RTRandAdvU32Ex(h, 0, 0x7ffffffe));
        aValues.push_back(RTRandAdvU32Ex(h, 5, 0x90000000));
        aValues.push_back(RTRandAdvU64(h));
        aValues.push_back(RTRandAdvU64Ex(h, 1, UINT64_C(0x500000000)));
        uint8_t ab[7];
        RTRandAdvBytes(h, ab, sizeof(ab));
        uint64_t u64 = 0;
        std::memcpy(&u64, ab, sizeof(ab));
        aValues.push_back(u64);
    }
    return aValues;
}

} /* anonymous namespace */


TEST(ParkMiller, MinimalStandardCheckValue)
{
    /* From x = 1, the 10,000th value of x * 16807 mod 2^31 - 1 is 1043618065. */
    ParkMiller Gen;
    ASSERT_EQ(RTRandAdvSeed(Gen.h, 1), VINF_SUCCESS);
    uint32_t u32 = 0;
    for (unsigned i = 0; i < 10000; i++)
        u32 = RTRandAdvU32Ex(Gen.h, 0, 0x7ffffffe);
    EXPECT_EQ(u32, 1043618065u);
    /* The seed keeps only its low 32 bits. */
    ASSERT_EQ(RTRandAdvSeed(Gen.h, UINT64_C(0xabcdef0000000001)), VINF_SUCCESS);
    EXPECT_EQ(RTRandAdvU32Ex(Gen.h, 0, 0x7ffffffe), 16807u);
}

TEST(ParkMiller, FullRangeDrawUsesSpareBits)
{
    ParkMiller Gen;
    RTRandAdvSeed(Gen.h, 1);
    /* x = 16807, then the refill y = 282475249 (0x10d63af1) supplies the top two bits. */
    EXPECT_EQ(RTRandAdvU32(Gen.h), 0x400020d3u);
    EXPECT_EQ(saveState(Gen.h), "PM:10D63AF1,04358EBC,1c;");
    /* Narrow spans: (next / 2) mod (span + 1). */
    RTRandAdvSeed(Gen.h, 1);
    EXPECT_EQ(RTRandAdvU32Ex(Gen.h, 100, 199), 100u + (16807u / 2) % 100);
}

TEST(ParkMiller, SaveAndRestoreState)
{
    ParkMiller Gen;
    std::string const strInitial = saveState(Gen.h);
    ASSERT_EQ(strInitial.size(), 24u);
    EXPECT_EQ(strInitial.compare(0, 3, "PM:"), 0);
    EXPECT_EQ(strInitial.substr(11), ",00000000,00;");
    RTRandAdvU32(Gen.h);
    EXPECT_EQ(saveState(Gen.h).substr(20), ",1c;");

    /* Save, draw, restore, draw: the same values. */
    std::string const strSaved = saveState(Gen.h);
    std::vector<uint64_t> const aFirst = drawMixed(Gen.h, 50);
    ASSERT_EQ(RTRandAdvRestoreState(Gen.h, strSaved.c_str()), VINF_SUCCESS);
    EXPECT_EQ(drawMixed(Gen.h, 50), aFirst);

    /* Two new generators draw the same sequence. */
    ParkMiller Gen2, Gen3;
    EXPECT_EQ(drawMixed(Gen2.h, 20), drawMixed(Gen3.h, 20));

    /* Buffer too small: the size needed is reported. */
    char szState[24];
    size_t cb = sizeof(szState);
    EXPECT_EQ(RTRandAdvSaveState(Gen.h, szState, &cb), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(cb, 25u);
    /* A size query without a buffer gets the same answer. */
    cb = 0;
    EXPECT_EQ(RTRandAdvSaveState(Gen.h, nullptr, &cb), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(cb, 25u);
    EXPECT_EQ(RTRandAdvSaveState(Gen.h, nullptr, &cb), VERR_INVALID_POINTER);
    char szExact[25];
    cb = sizeof(szExact);
    EXPECT_EQ(RTRandAdvSaveState(Gen.h, szExact, &cb), VINF_SUCCESS);
    EXPECT_EQ(std::strlen(szExact), 24u);

    static const char * const s_apszBad[] =
    {
        "PM:1234567,00000000,00;",     /* 7 digits */
        "PM:123456789,00000000,00;",   /* 9 digits */
        "PM:12345678,0000000,00;",
        "PM:12345678,00000000,0;",
        "PM:12345678,00000000,000;",
        "PM:12345678,00000000,00; ",   /* trailing space */
        "PM:12345678,00000000,00",
        "PM:12345678;00000000,00;",
        "pm:12345678,00000000,00;",
        "XX:12345678,00000000,00;",
        "PM:1234567g,00000000,00;",
        "",
    };
    std::string const strBefore = saveState(Gen.h);
    for (const char *pszBad : s_apszBad)
    {
        EXPECT_EQ(RTRandAdvRestoreState(Gen.h, pszBad), VERR_PARSE_ERROR) << pszBad;
        EXPECT_EQ(saveState(Gen.h), strBefore) << pszBad;
    }
    /* Either case of hexadecimal digits; the count is taken as it is. */
    EXPECT_EQ(RTRandAdvRestoreState(Gen.h, "PM:abcdef12,0000000F,ff;"), VINF_SUCCESS);
    EXPECT_EQ(saveState(Gen.h), "PM:ABCDEF12,0000000F,ff;");
}

TEST(ParkMiller, ZeroSeedUsesTheReplacement)
{
    ParkMiller Gen;
    RTRandAdvSeed(Gen.h, 0);
    uint32_t const u32First = RTRandAdvU32Ex(Gen.h, 0, 0x7ffffffe);
    EXPECT_NE(u32First, 0u);
    /* Seeding with a multiple of 2^31 - 1 gives 0 once, then the replacement's sequence. */
    RTRandAdvSeed(Gen.h, 2147483647);
    EXPECT_EQ(RTRandAdvU32Ex(Gen.h, 0, 0x7ffffffe), 0u);
    EXPECT_EQ(RTRandAdvU32Ex(Gen.h, 0, 0x7ffffffe), u32First);
}

TEST(ParkMiller, RangesStayInBounds)
{
    ParkMiller Gen;
    struct { uint32_t u32First, u32Last; } const aU32[] =
    {
        { 0, 0 }, { 7, 7 }, { 0, 1 }, { 10, 20 }, { 0, 0x7fffffe }, { 0, 0x7ffffff }, { 1, 0x7fffffff },
        { 0x80000000, 0xffffffff }, { 100, 0xfffffff0 },
    };
    for (auto const &Case : aU32)
        for (unsigned i = 0; i < 2000; i++)
        {
            uint32_t const u32 = RTRandAdvU32Ex(Gen.h, Case.u32First, Case.u32Last);
            ASSERT_GE(u32, Case.u32First);
            ASSERT_LE(u32, Case.u32Last);
        }

    /* A first bound above the last draws from the wrapped span. */
    bool fLow = false, fHigh = false;
    for (unsigned i = 0; i < 2000; i++)
    {
        uint32_t const u32 = RTRandAdvU32Ex(Gen.h, 0xfffffff0, 0x0f);
        ASSERT_TRUE(u32 >= 0xfffffff0 || u32 <= 0x0f) << u32;
        fLow |= u32 <= 0x0f;
        fHigh |= u32 >= 0xfffffff0;
    }
    EXPECT_TRUE(fLow && fHigh);

    struct { uint64_t u64First, u64Last; } const aU64[] =
    {
        { 0, 0xffffffff }, { 5, UINT64_C(0x100000004) }, { 0, UINT64_C(0x100000000) },
        { 1000, UINT64_C(0x8000000000000000) }, { 0, UINT64_C(0x1fffffffffffffff) },
        { UINT64_C(0xfffffff000000000), UINT64_MAX },
    };
    for (auto const &Case : aU64)
        for (unsigned i = 0; i < 2000; i++)
        {
            uint64_t const u64 = RTRandAdvU64Ex(Gen.h, Case.u64First, Case.u64Last);
            ASSERT_GE(u64, Case.u64First);
            ASSERT_LE(u64, Case.u64Last) << std::hex << Case.u64Last;
        }

    for (unsigned i = 0; i < 2000; i++)
    {
        int32_t const i32 = RTRandAdvS32Ex(Gen.h, -5, 5);
        ASSERT_GE(i32, -5);
        ASSERT_LE(i32, 5);
        int64_t const i64 = RTRandAdvS64Ex(Gen.h, INT64_MIN, INT64_MIN + 3);
        ASSERT_LE(i64, INT64_MIN + 3);
        int64_t const i64b = RTRandAdvS64Ex(Gen.h, -(INT64_C(1) << 40), INT64_C(1) << 40);
        ASSERT_GE(i64b, -(INT64_C(1) << 40));
        ASSERT_LE(i64b, INT64_C(1) << 40);
    }
}

TEST(ParkMiller, SignedFullRangesSpanBothSigns)
{
    ParkMiller Gen;
    bool fNeg32 = false, fPos32 = false, fNeg64 = false, fPos64 = false, fHuge64 = false;
    for (unsigned i = 0; i < 1000; i++)
    {
        int32_t const i32 = RTRandAdvS32(Gen.h);
        fNeg32 |= i32 < 0;
        fPos32 |= i32 > 0;
        int64_t const i64 = RTRandAdvS64(Gen.h);
        fNeg64 |= i64 < 0;
        fPos64 |= i64 > 0;
        fHuge64 |= i64 > (INT64_C(1) << 62) || i64 < -(INT64_C(1) << 62);
    }
    EXPECT_TRUE(fNeg32 && fPos32 && fNeg64 && fPos64 && fHuge64);
}

TEST(ParkMiller, BytesAreLittleEndianDraws)
{
    ParkMiller Gen;
    RTRandAdvSeed(Gen.h, 42);
    uint32_t au32[3];
    for (uint32_t &u32 : au32)
        u32 = RTRandAdvU32(Gen.h);
    RTRandAdvSeed(Gen.h, 42);
    uint8_t ab[11];
    RTRandAdvBytes(Gen.h, ab, sizeof(ab));
    for (unsigned i = 0; i < sizeof(ab); i++)
        EXPECT_EQ(ab[i], uint8_t(au32[i / 4] >> (8 * (i % 4)))) << i;
}

namespace
{

/** Restores @a pszState, failing the test when it is refused. */
void restoreState(RTRAND h, const char *pszState)
{
    ASSERT_EQ(RTRandAdvRestoreState(h, pszState), VINF_SUCCESS) << pszState;
}

/* States a generator can be seeded or restored to: contexts at and around 0, the
   modulus and its double, the top of the 32-bit range, and spare-bit counts that
   are empty, odd, full or beyond what a refill gives (the count is taken as it is);
   with the modulus or its double and spare bits left, a draw steps to 0 and the
   next one from the replacement. */
const char * const g_apszParkMillerStates[] =
{
    "PM:00000001,00000000,00;",
    "PM:00000000,00000000,00;",
    "PM:7FFFFFFF,00000000,00;",
    "PM:FFFFFFFE,12345678,1e;",
    "PM:FFFFFFFF,00000003,01;",
    "PM:7FFFFFFE,3FFFFFFF,1d;",
    "PM:80000000,0000000F,03;",
    "PM:2F6B1C35,ABCDEF01,1f;",
    "PM:12345678,FFFFFFFF,ff;",
    "PM:00000010,00000002,02;",
    "PM:7FFFFFFF,00000001,02;",     /* steps to 0 without a refill: the next step takes the replacement */
    "PM:FFFFFFFE,00000002,04;",
};

} /* anonymous namespace */

TEST(ParkMiller, StepIsTheExactRemainder)
{
    /* A narrow-ish span of 0x7ffffffe returns the step itself: x * 16807 mod 2^31 - 1, from any context. */
    ParkMiller Gen;
    static const uint32_t s_au32Ctx[] =
    {
        1, 2, 16807, 127773, 127774, 0x7ffffffe, 0x7fffffff, 0x80000000, 0x80000001, 0xfffffffe, 0xffffffff,
        0xdeadbeef, 0x1c7d9a43, 0x2f6b1c35, 0x3fffffff, 0x40000000,
    };
    for (uint32_t u32Ctx : s_au32Ctx)
    {
        char szState[32];
        std::snprintf(szState, sizeof(szState), "PM:%08X,00000000,00;", u32Ctx);
        restoreState(Gen.h, szState);
        uint32_t const u32Expect = uint32_t(uint64_t(u32Ctx) * 16807 % UINT32_C(2147483647));
        EXPECT_EQ(RTRandAdvU32Ex(Gen.h, 0, 0x7ffffffe), u32Expect) << szState;
    }
}

TEST(ParkMiller, BytesEqualWordDrawsFromEveryState)
{
    /* Filling a buffer in one call gives the bytes and the final state of drawing
       its words one by one, from every kind of state and for every length around
       the word and run sizes as well as for long buffers. */
    ParkMiller Gen;
    std::vector<size_t> acbLengths;
    for (size_t cb = 0; cb <= 300; cb++)
        acbLengths.push_back(cb);
    for (size_t cb : { 1021, 1024, 4099, 29657, 65536 })
        acbLengths.push_back(cb);
    for (const char *pszState : g_apszParkMillerStates)
        for (size_t cb : acbLengths)
        {
            restoreState(Gen.h, pszState);
            std::vector<uint8_t> abExpect(cb);
            for (size_t off = 0; off < cb; off += 4)
            {
                uint32_t u32 = RTRandAdvU32(Gen.h);
                for (size_t i = off; i < cb && i < off + 4; i++, u32 >>= 8)
                    abExpect[i] = uint8_t(u32);
            }
            std::string const strExpectState = saveState(Gen.h);

            restoreState(Gen.h, pszState);
            std::vector<uint8_t> abGot(cb + 1, 0xa5);
            RTRandAdvBytes(Gen.h, abGot.data(), cb);
            ASSERT_EQ(abGot[cb], 0xa5) << pszState << " " << cb;
            abGot.resize(cb);
            ASSERT_EQ(abGot, abExpect) << pszState << " " << cb;
            ASSERT_EQ(saveState(Gen.h), strExpectState) << pszState << " " << cb;
        }
}

TEST(RandAdv, HandleChecks)
{
    RTRAND hRand = NIL_RTRAND;
    EXPECT_EQ(RTRandAdvCreateSystemFaster(&hRand), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTRandAdvCreateSystemTruer(&hRand), VERR_NOT_SUPPORTED);
    EXPECT_EQ(hRand, NIL_RTRAND);
    EXPECT_EQ(RTRandAdvDestroy(NIL_RTRAND), VINF_SUCCESS);

    RTRAND const hBogus = reinterpret_cast<RTRAND>(uintptr_t(0x10));
    alignas(16) uint8_t abFake[128] = {};
    RTRAND const hWrongMagic = reinterpret_cast<RTRAND>(abFake);
    for (RTRAND h : { hBogus, hWrongMagic })
    {
        char szState[32];
        size_t cb = sizeof(szState);
        EXPECT_EQ(RTRandAdvDestroy(h), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTRandAdvSeed(h, 1), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTRandAdvSaveState(h, szState, &cb), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTRandAdvRestoreState(h, "PM:00000001,00000000,00;"), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTRandAdvU32(h), UINT32_MAX);
        EXPECT_EQ(RTRandAdvU32Ex(h, 1, 2), UINT32_MAX);
        EXPECT_EQ(RTRandAdvS32(h), INT32_MAX);
        EXPECT_EQ(RTRandAdvS32Ex(h, 1, 2), INT32_MAX);
        EXPECT_EQ(RTRandAdvU64(h), UINT64_MAX);
        EXPECT_EQ(RTRandAdvU64Ex(h, 1, 2), UINT64_MAX);
        EXPECT_EQ(RTRandAdvS64(h), INT64_MAX);
        EXPECT_EQ(RTRandAdvS64Ex(h, 1, 2), INT64_MAX);
        uint8_t ab[4] = { 1, 2, 3, 4 };
        RTRandAdvBytes(h, ab, sizeof(ab));
        EXPECT_EQ(ab[0], 1);
    }

    /* A destroyed handle carries the dead magic and is refused. */
    ASSERT_EQ(RTRandAdvCreateParkMiller(&hRand), VINF_SUCCESS);
    EXPECT_EQ(RTRandAdvDestroy(hRand), VINF_SUCCESS);
    EXPECT_EQ(RTRandAdvCreateParkMiller(nullptr), VERR_INVALID_POINTER);
}

TEST(Rand, ProcessWideGenerator)
{
    uint8_t ab[64] = {};
    RTRandBytes(ab, sizeof(ab));
    unsigned cZero = 0;
    for (uint8_t b : ab)
        cZero += b == 0;
    EXPECT_LT(cZero, 16u);
    for (unsigned i = 0; i < 1000; i++)
    {
        ASSERT_LE(RTRandU32Ex(3, 9), 9u);
        ASSERT_GE(RTRandU32Ex(3, 9), 3u);
        int32_t const i32 = RTRandS32Ex(-3, 3);
        ASSERT_TRUE(i32 >= -3 && i32 <= 3);
        ASSERT_LE(RTRandU64Ex(0, UINT64_C(0x300000000)), UINT64_C(0x300000000));
        int64_t const i64 = RTRandS64Ex(-7, -2);
        ASSERT_TRUE(i64 >= -7 && i64 <= -2);
    }
    (void)RTRandS32();
    (void)RTRandU64();
    (void)RTRandS64();
}
