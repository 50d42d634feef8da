/*
 * Tests of hexadecimal printing: flags, separators, the needed buffer size
 * (checked before writing), and the pointer and count checks.
 */
#include <gtest/gtest.h>

#include <nelk/strbase.h>
#include <nelk/err.h>

#include <cstring>

namespace
{
// Four bytes are enough for the table rows. The huge counts used further down go far past this
// array, so they have to be refused before the source is read.
const uint8_t g_abDeadBeef[] = { 0xde, 0xad, 0xbe, 0xef };
}

TEST(StrHex, PrintTable)
{
    // The rows show 0x1 as upper case, 0x2 as a space and 0x4 as a colon between bytes; both
    // separators together, or 0x8, are refused. The size needed is two digits per byte, one
    // separator between neighbours and a terminator: two bytes with colons take 4 + 1 + 1 = 6, so
    // 5 overflows. A null pszExpected marks a row that must fail.
    static const struct { size_t cb; uint32_t fFlags; size_t cbBuf; int rc; const char *pszExpected; } s_aCases[] =
    {
        { 2, 0x5, 6, VINF_SUCCESS,         "DE:AD"       },
        { 2, 0x5, 5, VERR_BUFFER_OVERFLOW, nullptr       },
        { 2, 0x0, 5, VINF_SUCCESS,         "dead"        },
        { 2, 0x0, 4, VERR_BUFFER_OVERFLOW, nullptr       },
        { 4, 0x1, 9, VINF_SUCCESS,         "DEADBEEF"    },
        { 4, 0x2, 12, VINF_SUCCESS,        "de ad be ef" },
        { 4, 0x4, 12, VINF_SUCCESS,        "de:ad:be:ef" },
        { 1, 0x2, 3, VINF_SUCCESS,         "de"          },
        { 0, 0x0, 1, VINF_SUCCESS,         ""            },
        { 0, 0x2, 1, VINF_SUCCESS,         ""            },
        { 0, 0x0, 0, VERR_BUFFER_OVERFLOW, nullptr       },
        { 2, 0x6, 64, VERR_INVALID_FLAGS,  nullptr       },
        { 2, 0x8, 64, VERR_INVALID_FLAGS,  nullptr       },
    };
    for (const auto &Case : s_aCases)
    {
        SCOPED_TRACE(testing::Message() << "cb=" << Case.cb << " flags=" << Case.fFlags << " cbBuf=" << Case.cbBuf);
        char szBuf[64];
        // The fill lets a failing row prove that the first byte was not touched.
        std::memset(szBuf, 'X', sizeof(szBuf));
        EXPECT_EQ(RTStrPrintHexBytes(szBuf, Case.cbBuf, g_abDeadBeef, Case.cb, Case.fFlags), Case.rc);
        if (Case.pszExpected)
            EXPECT_STREQ(szBuf, Case.pszExpected);
        else
            EXPECT_EQ(szBuf[0], 'X'); /* nothing written on failure */
    }
}

TEST(StrHex, PointerAndCountChecks)
{
    char szBuf[16];
    EXPECT_EQ(RTStrPrintHexBytes(nullptr, sizeof(szBuf), g_abDeadBeef, 1, 0), VERR_INVALID_POINTER);
    // A non-null pointer to a very low address must be refused by its value, before a write to it
    // is tried.
    EXPECT_EQ(RTStrPrintHexBytes((char *)(uintptr_t)0x10, sizeof(szBuf), g_abDeadBeef, 1, 0), VERR_INVALID_POINTER);
    EXPECT_EQ(RTStrPrintHexBytes(szBuf, sizeof(szBuf), nullptr, 1, 0), VERR_INVALID_POINTER);
    // With a count of zero the source is not needed, so null is accepted.
    EXPECT_EQ(RTStrPrintHexBytes(szBuf, sizeof(szBuf), nullptr, 0, 0), VINF_SUCCESS);
    // With separators n bytes need 3n characters. In the next case n is a third of the largest
    // size_t plus one, so 3n would wrap to 2 and seem to fit in 16.
    EXPECT_EQ(RTStrPrintHexBytes(szBuf, sizeof(szBuf), g_abDeadBeef, ~(size_t)0, 0), VERR_BUFFER_OVERFLOW);
    /* Large counts must not wrap the size computation. */
    EXPECT_EQ(RTStrPrintHexBytes(szBuf, sizeof(szBuf), g_abDeadBeef, ~(size_t)0 / 3 + 1, 2), VERR_BUFFER_OVERFLOW);
    // Here 2n + 1 is exactly the largest size_t: it does not wrap, but is still far more than the
    // buffer holds.
    EXPECT_EQ(RTStrPrintHexBytes(szBuf, sizeof(szBuf), g_abDeadBeef, ~(size_t)0 >> 1, 0), VERR_BUFFER_OVERFLOW);
}

TEST(StrHex, Utf16)
{
    // Sizes for the UTF-16 form count elements, not bytes, hence RT_ELEMENTS rather than sizeof.
    RTUTF16 awcBuf[16];
    EXPECT_EQ(RTUtf16PrintHexBytes(awcBuf, RT_ELEMENTS(awcBuf), g_abDeadBeef, 2, 0x1), VINF_SUCCESS);
    static const RTUTF16 s_awcUpper[] = { 'D', 'E', 'A', 'D', 0 };
    // The expected array ends in 0, so comparing its full size checks the terminator as well as
    // the digits.
    EXPECT_EQ(std::memcmp(awcBuf, s_awcUpper, sizeof(s_awcUpper)), 0);
    EXPECT_EQ(RTUtf16PrintHexBytes(awcBuf, RT_ELEMENTS(awcBuf), g_abDeadBeef, 1, 0), VINF_SUCCESS);
    static const RTUTF16 s_awcLower[] = { 'd', 'e', 0 };
    EXPECT_EQ(std::memcmp(awcBuf, s_awcLower, sizeof(s_awcLower)), 0);

    // Two bytes print as four digits, so four elements lack room for the terminator and five
    // suffice.
    EXPECT_EQ(RTUtf16PrintHexBytes(awcBuf, 4, g_abDeadBeef, 2, 0), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTUtf16PrintHexBytes(awcBuf, 5, g_abDeadBeef, 2, 0), VINF_SUCCESS);
    // Both separator flags are refused in this form, and with a different status than the byte
    // form gives for bad flags.
    EXPECT_EQ(RTUtf16PrintHexBytes(awcBuf, RT_ELEMENTS(awcBuf), g_abDeadBeef, 2, 0x2), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTUtf16PrintHexBytes(awcBuf, RT_ELEMENTS(awcBuf), g_abDeadBeef, 2, 0x4), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTUtf16PrintHexBytes(nullptr, RT_ELEMENTS(awcBuf), g_abDeadBeef, 2, 0), VERR_INVALID_POINTER);
    EXPECT_EQ(RTUtf16PrintHexBytes(awcBuf, RT_ELEMENTS(awcBuf), nullptr, 2, 0), VERR_INVALID_POINTER);
}
