/*
 * Tests of the string hash and its multi-piece forms.
 */
#include <gtest/gtest.h>

#include <nelk/strbase.h>

#include <cstdarg>
#include <string>

static uint32_t callHash1ExNV(size_t cPairs, ...)
{
    va_list va;
    va_start(va, cPairs);
    uint32_t uHash = RTStrHash1ExNV(cPairs, va);
    va_end(va);
    return uHash;
}

TEST(StrHash, Values)
{
    EXPECT_EQ(RTStrHash1(""), 0u);
    EXPECT_EQ(RTStrHash1("a"), 97u);
    EXPECT_EQ(RTStrHash1("ab"), 6363201u);
    EXPECT_EQ(RTStrHash1("\xff"), 255u);  /* bytes are unsigned */
    /* Wraps in 32 bits: ((97*65599 + 98)*65599 + 99) mod 2^32. */
    EXPECT_EQ(RTStrHash1("abc"), (uint32_t)((uint64_t)6363201 * 65599 + 99));
    EXPECT_EQ(RTStrHash1N("abc", 2), RTStrHash1("ab"));
    EXPECT_EQ(RTStrHash1N("abc", 0), 0u);
    EXPECT_EQ(RTStrHash1N("abc", RTSTR_MAX), RTStrHash1("abc"));
}

TEST(StrHash, Pieces)
{
    EXPECT_EQ(RTStrHash1ExN(2, "a", RTSTR_MAX, "b", RTSTR_MAX), 6363298u);
    EXPECT_NE(RTStrHash1ExN(2, "a", RTSTR_MAX, "b", RTSTR_MAX), RTStrHash1("ab"));
    EXPECT_EQ(RTStrHash1ExN(1, "abc", (size_t)2), RTStrHash1("ab"));
    EXPECT_EQ(RTStrHash1ExN(0), 0u);
    EXPECT_EQ(callHash1ExNV(2, "a", (size_t)1, "bX", (size_t)1), 6363298u);
}

/** The hash as the plain byte-by-byte recurrence, for comparison. */
static uint32_t refHash1(uint32_t uHash, const char *psz, size_t cchMax)
{
    for (const unsigned char *pb = (const unsigned char *)psz; cchMax > 0 && *pb; cchMax--, pb++)
        uHash = uHash * 65599u + *pb;
    return uHash;
}

TEST(StrHash, GroupedFoldEqualsTheByteRecurrence)
{
    /* Texts of every length around the eight-byte groups and some long ones, with
       all byte values but the terminator, each cut at limits below, at and above
       its length; a terminator inside the limit ends the text. */
    uint32_t uSeed = 20240611;
    auto nextByte = [&uSeed]() { uSeed = uSeed * 1103515245u + 12345u; return (char)(1 + (uSeed >> 16) % 255); };
    std::string strLong;
    for (size_t cch : { 0, 1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 63, 64, 65, 511, 1000, 4099 })
    {
        std::string str;
        for (size_t i = 0; i < cch; i++)
            str += nextByte();
        SCOPED_TRACE(testing::Message() << "length " << cch);
        EXPECT_EQ(RTStrHash1(str.c_str()), refHash1(0, str.c_str(), RTSTR_MAX));
        for (size_t cchMax : { (size_t)0, (size_t)1, (size_t)7, (size_t)8, (size_t)9, cch ? cch - 1 : 0, cch, cch + 1,
                               cch + 9, RTSTR_MAX })
            EXPECT_EQ(RTStrHash1N(str.c_str(), cchMax), refHash1(0, str.c_str(), cchMax)) << "limit " << cchMax;
        if (cch > 10)
        {
            std::string strCut = str;
            strCut[cch - 3] = '\0';
            EXPECT_EQ(RTStrHash1N(strCut.data(), cch), refHash1(0, str.c_str(), cch - 3));
        }
        strLong = str;
    }
    /* Pieces start from the running total, each folded with the grouped steps. */
    uint32_t uRef = 0;
    uRef += refHash1(uRef, strLong.c_str(), 1000);
    uRef += refHash1(uRef, strLong.c_str() + 17, 33);
    EXPECT_EQ(RTStrHash1ExN(2, strLong.c_str(), (size_t)1000, strLong.c_str() + 17, (size_t)33), uRef);
}
