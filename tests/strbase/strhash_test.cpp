/*
 * Tests of the string hash and its multi-piece forms.
 */
#include <gtest/gtest.h>

#include <nelk/strbase.h>

#include <cstdarg>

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
