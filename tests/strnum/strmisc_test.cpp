/*
 * Tests of hexadecimal byte conversion, trimming and version comparison.
 */
#include <gtest/gtest.h>

#include <nelk/strnum.h>
#include <nelk/err.h>

#include <cstring>
#include <string>
#include <vector>

// Runs the hex, strip and version helpers over constant tables, so a new case is mostly a new row.
// The hex checks look at the status, the decoded prefix and the byte just behind the stated size.
// Functions that cut on the right get writable copies, since they write into the buffer, while the
// left strip runs on the literal itself. Version pairs are compared in both orders.
TEST(StrHexBytes, Table)
{
    // abExpect holds just the bytes decoded before the conversion stopped, also in failing rows:
    // "abc" yields 0xab, then the lone c gives VERR_UNEVEN_INPUT.
    static const struct { const char *pszHex; size_t cb; int rc; std::vector<uint8_t> abExpect; } s_aCases[] =
    {
        { "0aFF",   2, VINF_SUCCESS,          { 0x0a, 0xff } },
        { "0aFF",   3, VERR_BUFFER_UNDERFLOW, { 0x0a, 0xff } },
        { "0aFF",   1, VERR_BUFFER_OVERFLOW,  { 0x0a } },
        { "abc",    2, VERR_UNEVEN_INPUT,     { 0xab } },
        { "0g",     1, VERR_UNEVEN_INPUT,     { } },
        { "ab  ",   1, VWRN_TRAILING_SPACES,  { 0xab } },
        { "ab \t",  4, VWRN_TRAILING_SPACES,  { 0xab } },  /* no underflow check behind text */
        { "ab x",   1, VWRN_TRAILING_CHARS,   { 0xab } },
        { "abx",    1, VWRN_TRAILING_CHARS,   { 0xab } },
        { " ab",    1, VWRN_TRAILING_CHARS,   { } },
        { "",       0, VINF_SUCCESS,          { } },
        { "",       1, VERR_BUFFER_UNDERFLOW, { } },
        { "DeadBeef", 4, VINF_SUCCESS,        { 0xde, 0xad, 0xbe, 0xef } },
    };
    for (const auto &Case : s_aCases)
    {
        // Eight bytes leave room for the guard read at index cb, as the largest cb in the table is
        // 4.
        uint8_t abBuf[8];
        std::memset(abBuf, 0x55, sizeof(abBuf));
        EXPECT_EQ(RTStrConvertHexBytes(Case.pszHex, abBuf, Case.cb, 0), Case.rc) << Case.pszHex << " " << Case.cb;
        EXPECT_EQ(std::vector<uint8_t>(abBuf, abBuf + Case.abExpect.size()), Case.abExpect) << Case.pszHex;
        EXPECT_EQ(abBuf[Case.cb], 0x55) << Case.pszHex; /* nothing beyond cb */
    }
}

TEST(StrHexBytes, BadArguments)
{
    uint8_t ab[2];
    EXPECT_EQ(RTStrConvertHexBytes("00", ab, sizeof(ab), 1), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTStrConvertHexBytes(nullptr, ab, sizeof(ab), 0), VERR_INVALID_POINTER);
    // Not null, yet still an address the function must refuse with a status instead of reading
    // from it.
    EXPECT_EQ(RTStrConvertHexBytes(reinterpret_cast<const char *>(16), ab, sizeof(ab), 0), VERR_INVALID_POINTER);
    EXPECT_EQ(RTStrConvertHexBytes("00", nullptr, 1, 0), VERR_INVALID_POINTER);
    // With size zero and no digits there is nothing to store, so a null buffer is accepted.
    EXPECT_EQ(RTStrConvertHexBytes("", nullptr, 0, 0), VINF_SUCCESS);
}

TEST(StrStrip, Table)
{
    // Blanks inside the text stay, and the byte 0x85 doesn't count as white space. The x behind it
    // is no hex digit, so it ends the escape.
    static const struct { const char *psz, *pszLeft, *pszRight, *pszBoth; } s_aCases[] =
    {
        { "",                       "",                 "",                 "" },
        { " ",                      "",                 "",                 "" },
        { "  x\t",                  "x\t",              "  x",              "x" },
        { "abc",                    "abc",              "abc",              "abc" },
        { "\t\n\v\f\r a b \r\n",    "a b \r\n",         "\t\n\v\f\r a b",   "a b" },
        { "\x85x\x85",              "\x85x\x85",        "\x85x\x85",        "\x85x\x85" },
    };
    for (const auto &Case : s_aCases)
    {
        EXPECT_STREQ(RTStrStripL(Case.psz), Case.pszLeft);
        std::string strRight = Case.psz;
        EXPECT_EQ(RTStrStripR(strRight.data()), strRight.data());
        // Compared through c_str() because the std::string keeps its old length when a terminator
        // is written into it.
        EXPECT_STREQ(strRight.c_str(), Case.pszRight);
        std::string strBoth = Case.psz;
        EXPECT_STREQ(RTStrStrip(strBoth.data()), Case.pszBoth);
    }
}

TEST(StrStrip, BothSidesCutWhiteSpaceOnlyInPlace)
{
    /* The right side walks back over the whole string when nothing but white
       space is in it, so the caller's buffer ends up empty as well. */
    for (const char *psz : { " ", " \t\r\n ", "\v\f" })
    {
        std::string str = psz;
        char *pszFirst = RTStrStrip(str.data());
        EXPECT_STREQ(pszFirst, "");
        EXPECT_STREQ(str.c_str(), "") << "length " << std::strlen(psz);
    }
    std::string str = "  a b \t";
    EXPECT_STREQ(RTStrStrip(str.data()), "a b");
    // The leading blanks are still there: the left side only moves the returned pointer, here by
    // 2.
    EXPECT_STREQ(str.c_str(), "  a b");
}

TEST(StrVersion, Compare)
{
    // Missing parts count as zero. Numbers compare by value, which puts 1.2 below 1.10, and
    // upper-case words such as RC or BETA rank below the plain release.
    static const struct { const char *pszVer1, *pszVer2; int iExpect; } s_aCases[] =
    {
        { "1.0",            "1.0.0",        0 },
        { "1.0.0",          "1",            0 },
        { "",               "",             0 },
        { "1.0-RC1",        "1.0.RC1",      0 },
        { "abc",            "ABC",          0 },
        { "1.0",            "1.0.1",       -1 },
        { "1.2",            "1.10",        -1 },
        { "2",              "10",          -1 },
        { "1.0_RC1",        "1.0",         -1 },
        { "1.0_BETA2",      "1.0_RC1",     -1 },
        { "1.0_RC2",        "1.0_RC1",      1 },
        { "1.0_ALPHA",      "1.0_BETA",    -1 },
        { "1.0_PRE1",       "1.0_GAMMA1",   1 },
        { "1.0_beta",       "1.0_BETA",     1 },  /* lower-case words are plain text */
        { "5.1.4r12345",    "5.1.4",        1 },
        { "5.1.4r2",        "5.1.4r10",    -1 },
        { "1.0BETAr1",      "1.0",         -1 },  /* the 'r' in front of digits leaves the word whole */
        { "1.0rc1",         "1.0",          1 },
        { "1.0a",           "1.0",          1 },
        { "",               "1",           -1 },
        { "1.99999999999",  "1.2",          1 },  /* too big for a number: compared as text */
        { "3.0_RC",         "3.0_RC1",     -1 },  /* equal values, compared as text */
    };
    for (const auto &Case : s_aCases)
    {
        EXPECT_EQ(RTStrVersionCompare(Case.pszVer1, Case.pszVer2), Case.iExpect) << Case.pszVer1 << " vs " << Case.pszVer2;
        // Swapped arguments must give the exact negative, so a rule applied to one side only shows
        // up.
        EXPECT_EQ(RTStrVersionCompare(Case.pszVer2, Case.pszVer1), -Case.iExpect) << Case.pszVer2 << " vs " << Case.pszVer1;
    }
}
