/*
 * Big-number tests of the fixed rules: building from bytes in both byte
 * orders and signednesses, writing bytes back, widths, comparisons, the
 * sign rules of every operation, the long-division corners, the power
 * rules, sensitive numbers (scrambled between calls, non-sensitive results
 * refused), the element limit and argument checks.
 */
#include "bignum-helpers.h"

#include <nelk/memsafer.h>

#include <array>

namespace
{

// RTBigNumInit wants exactly one byte order and one signedness, so the flags are kept as ready
// pairs.
constexpr uint32_t g_fBigUnsigned = RTBIGNUMINIT_F_ENDIAN_BIG | RTBIGNUMINIT_F_UNSIGNED;
// With the signed flag the bytes are two's complement and the top bit of the most significant byte
// decides the sign: 0xff is -1 here and ff with the unsigned pair.
constexpr uint32_t g_fBigSigned   = RTBIGNUMINIT_F_ENDIAN_BIG | RTBIGNUMINIT_F_SIGNED;

TEST(BigNum, InitFromBytes)
{
    struct Case
    {
        uint32_t             fFlags;
        std::vector<uint8_t> abBytes;
        const char          *pszExpected;
    };
    // In little-endian input the sign sits in the last byte, so {0x7f, 0xff} means 0xff7f, the
    // same number as {0xff, 0x7f} in big-endian order.
    const uint32_t fLeSigned = RTBIGNUMINIT_F_ENDIAN_LITTLE | RTBIGNUMINIT_F_SIGNED;
    const uint32_t fLeUnsigned = RTBIGNUMINIT_F_ENDIAN_LITTLE | RTBIGNUMINIT_F_UNSIGNED;
    // Negative results are the byte value minus 2 to the power of the width: 0xff7f - 0x10000 =
    // -0x81. A leading zero byte keeps a number positive, which is why {0x80} gives -80 but {0x00,
    // 0x80} gives 80. Leading zero bytes and empty input must not leave a used zero element
    // behind.
    const Case aCases[] = {
        { g_fBigUnsigned, {0x00, 0x00, 0x01}, "1" },
        { g_fBigUnsigned, {}, "0" },
        { g_fBigUnsigned, {0x00, 0x00}, "0" },
        { g_fBigUnsigned, {0xff}, "ff" },
        { g_fBigSigned, {0xff}, "-1" },
        { g_fBigSigned, {0xff, 0x7f}, "-81" },
        { g_fBigSigned, {0x80}, "-80" },
        { g_fBigSigned, {0x00, 0x80}, "80" },
        { g_fBigSigned, {0x7f, 0xff}, "7fff" },
        { g_fBigSigned, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0, 0, 0, 0, 0, 0, 0, 0}, "-20000000000000000" },
        /* -2^64: the low element of the two's complement is zero. */
        { g_fBigSigned, {0xff, 0, 0, 0, 0, 0, 0, 0, 0}, "-10000000000000000" },
        { g_fBigSigned, {0x80, 0, 0, 0, 0, 0, 0, 0}, "-8000000000000000" },
        { g_fBigUnsigned, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}, "10203040506070809" },
        { fLeUnsigned, {0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00}, "10203040506070809" },
        { fLeSigned, {0x7f, 0xff}, "-81" },
        { fLeSigned, {0x00, 0x00, 0x00, 0x80}, "-80000000" },
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszExpected);
        BigNum N;
        ASSERT_EQ(RTBigNumInit(&N, c.fFlags, c.abBytes.data(), c.abBytes.size()), VINF_SUCCESS);
        EXPECT_EQ(bigNumToHex(&N.Num), c.pszExpected);
        EXPECT_TRUE(bigNumIsWellFormed(&N.Num));
    }

    BigNum Empty;
    // A null pointer is accepted when the size is zero, and the resulting zero owns no element
    // array at all.
    ASSERT_EQ(RTBigNumInit(&Empty, g_fBigUnsigned, NULL, 0), VINF_SUCCESS);
    EXPECT_EQ(Empty->pauElements, nullptr);
    EXPECT_EQ(Empty->cUsed, 0U);
}

TEST(BigNum, InitArgumentChecks)
{
    BigNum N;
    uint8_t b = 1;
    // The first three sets lack a byte order, a signedness or both. The last two name both choices
    // of one pair, which is just as ambiguous.
    for (uint32_t fFlags : {0U, RTBIGNUMINIT_F_ENDIAN_BIG, RTBIGNUMINIT_F_UNSIGNED,
                            RTBIGNUMINIT_F_ENDIAN_BIG | RTBIGNUMINIT_F_ENDIAN_LITTLE | RTBIGNUMINIT_F_UNSIGNED,
                            RTBIGNUMINIT_F_ENDIAN_BIG | RTBIGNUMINIT_F_UNSIGNED | RTBIGNUMINIT_F_SIGNED})
        EXPECT_EQ(RTBigNumInit(&N, fFlags, &b, 1), VERR_INVALID_PARAMETER) << fFlags;
    /* Other bits are ignored. */
    EXPECT_EQ(RTBigNumInit(&N, g_fBigUnsigned | 0x100, &b, 1), VINF_SUCCESS);
    // N holds an element after the successful call, so it is released before the record is used
    // for further initialisations.
    RTBigNumDestroy(&N);
    EXPECT_EQ(RTBigNumInit(NULL, g_fBigUnsigned, &b, 1), VERR_INVALID_POINTER);
    // The address is not null, so this shows that the pointer check rejects more than null.
    EXPECT_EQ(RTBigNumInit(&N, g_fBigUnsigned, (void *)16, 1), VERR_INVALID_POINTER);
    EXPECT_EQ(RTBigNumInitZero(&N, 2), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTBigNumInitZero(NULL, 0), VERR_INVALID_POINTER);
    // Destroying null counts as success, unlike a bad non-null pointer, which
    // ArgumentChecksAndAliasing expects to be refused.
    EXPECT_EQ(RTBigNumDestroy(NULL), VINF_SUCCESS);
}

TEST(BigNum, ToBytesBigEndian)
{
    struct Case
    {
        const char          *pszValue;
        size_t               cb;
        int                  rc;
        std::vector<uint8_t> abExpected;
    };
    // The value is right-aligned and the bytes before it are filled with its sign: 5 is padded
    // with 0x00, -1 with 0xff. A positive number needs no room for a sign bit, so ffffffffffffffff
    // fits eight bytes, although a signed read of those bytes would give -1. A negative one has to
    // keep its sign: -80 fits one byte as 0x80, while -81 needs two, ff 7f.
    const Case aCases[] = {
        { "5", 16, VINF_SUCCESS, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5} },
        { "-1", 4, VINF_SUCCESS, {0xff, 0xff, 0xff, 0xff} },
        { "1234", 1, VERR_BUFFER_OVERFLOW, {0x34} },
        { "0", 3, VINF_SUCCESS, {0, 0, 0} },
        { "-80", 1, VINF_SUCCESS, {0x80} },
        { "-81", 2, VINF_SUCCESS, {0xff, 0x7f} },
        { "-20000000000000000", 16, VINF_SUCCESS,
          {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0, 0, 0, 0, 0, 0, 0, 0} },
        { "-10000000000000000", 9, VINF_SUCCESS, {0xff, 0, 0, 0, 0, 0, 0, 0, 0} },
        /* -2^64 needs nine bytes: eight zero bytes would read back as 0. */
        { "-10000000000000000", 8, VERR_BUFFER_OVERFLOW, {0, 0, 0, 0, 0, 0, 0, 0} },
        { "10203040506070809", 9, VINF_SUCCESS, {1, 2, 3, 4, 5, 6, 7, 8, 9} },
        { "10203040506070809", 8, VERR_BUFFER_OVERFLOW, {2, 3, 4, 5, 6, 7, 8, 9} },
        { "ffffffffffffffff", 8, VINF_SUCCESS, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff} },
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(std::string(c.pszValue) + " into " + std::to_string(c.cb));
        BigNum N;
        ASSERT_EQ(bigNumFromHex(&N, c.pszValue), VINF_SUCCESS);
        // The 0xcc filling exposes bytes that the call leaves unwritten, for example when a zero
        // should clear three bytes.
        std::vector<uint8_t> abBuf(c.cb, 0xcc);
        EXPECT_EQ(RTBigNumToBytesBigEndian(&N, abBuf.data(), abBuf.size()), c.rc);
        // On overflow just the last byte is compared, as it must hold the lowest byte of the
        // value: 1234 into one byte leaves 34.
        if (c.rc == VINF_SUCCESS)
            EXPECT_EQ(abBuf, c.abExpected);
        else
            EXPECT_EQ(abBuf.back(), c.abExpected.back()) << "the low bytes are written";
    }

    BigNum N;
    ASSERT_EQ(bigNumFromHex(&N, "1"), VINF_SUCCESS);
    uint8_t b;
    // Even the value 0, whose byte width is 0, needs a buffer of at least one byte, since a size
    // of zero is refused.
    EXPECT_EQ(RTBigNumToBytesBigEndian(&N, &b, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTBigNumToBytesBigEndian(&N, NULL, 1), VERR_INVALID_POINTER);
}

TEST(BigNum, SignedBytesRoundTrip)
{
    /* Every value from -2^16 to 2^16 in steps, through the minimal byte width. */
    for (int64_t i = -65536; i <= 65536; i += 37)
    {
        uint8_t abIn[8];
        // The cast to unsigned gives the two's complement bits before shifting, highest byte
        // first: -65536 becomes six bytes ff and two bytes 00.
        for (int j = 0; j < 8; j++)
            abIn[j] = (uint8_t)((uint64_t)i >> (56 - 8 * j));
        BigNum N;
        ASSERT_EQ(RTBigNumInit(&N, g_fBigSigned, abIn, sizeof(abIn)), VINF_SUCCESS);
        // Comparing the value before writing it back catches a reading error that an equal error
        // in the writer would hide.
        EXPECT_EQ(RTBigNumCompareWithS64(&N, i), 0) << i;
        uint8_t abOut[8];
        ASSERT_EQ(RTBigNumToBytesBigEndian(&N, abOut, sizeof(abOut)), VINF_SUCCESS);
        EXPECT_EQ(0, std::memcmp(abIn, abOut, 8)) << i;
    }
}

TEST(BigNum, Widths)
{
    struct Case { const char *pszValue; uint32_t cBits; uint32_t cBytes; };
    // A negative number counts one bit more than its magnitude, so -1 has 2 bits and -80 has 8 + 1
    // = 9, hence two bytes. The width is therefore an upper bound for negatives: ToBytesBigEndian
    // stores -80 in one byte.
    const Case aCases[] = {
        { "0", 0, 0 }, { "1", 1, 1 }, { "ff", 8, 1 }, { "100", 9, 2 }, { "-1", 2, 1 }, { "-80", 9, 2 },
        { "ffffffffffffffff", 64, 8 }, { "10000000000000000", 65, 9 }, { "-ffffffffffffffff", 65, 9 },
    };
    for (const Case &c : aCases)
    {
        BigNum N;
        ASSERT_EQ(bigNumFromHex(&N, c.pszValue), VINF_SUCCESS);
        EXPECT_EQ(RTBigNumBitWidth(&N), c.cBits) << c.pszValue;
        EXPECT_EQ(RTBigNumByteWidth(&N), c.cBytes) << c.pszValue;
    }
}

TEST(BigNum, Comparisons)
{
    struct Case { const char *pszA; const char *pszB; int iExpected; };
    // The two-element cases check that a longer magnitude is larger for positive numbers but
    // smaller for negative ones: -2^64 lies below -(2^64 - 1).
    const Case aCases[] = {
        { "0", "0", 0 }, { "1", "0", 1 }, { "-1", "0", -1 }, { "-1", "1", -1 }, { "-2", "-1", -1 },
        { "10000000000000000", "ffffffffffffffff", 1 }, { "-10000000000000000", "-ffffffffffffffff", -1 },
        { "123456789abcdef0123", "123456789abcdef0123", 0 }, { "-5", "-5", 0 },
    };
    for (const Case &c : aCases)
    {
        BigNum A, B;
        ASSERT_EQ(bigNumFromHex(&A, c.pszA), VINF_SUCCESS);
        ASSERT_EQ(bigNumFromHex(&B, c.pszB), VINF_SUCCESS);
        EXPECT_EQ(RTBigNumCompare(&A, &B), c.iExpected) << c.pszA << " vs " << c.pszB;
        // Swapping the operands has to flip the result exactly, so the return value is -1, 0 or 1
        // and not just some negative or positive number.
        EXPECT_EQ(RTBigNumCompare(&B, &A), -c.iExpected) << c.pszB << " vs " << c.pszA;
    }

    // One value is compared with an unsigned and a signed 64-bit number, each with its own
    // expected result.
    struct CaseU64 { const char *pszA; uint64_t u; int iU; int64_t i; int iS; };
    // A negative number is below any unsigned one, even 0. The limits need care: -8000000000000000
    // equals INT64_MIN, whose magnitude does not fit int64_t, and one less must compare as
    // smaller. ffffffffffffffff equals UINT64_MAX but is above INT64_MAX.
    const CaseU64 aCases64[] = {
        { "0", 0, 0, 0, 0 }, { "5", 7, -1, -7, 1 }, { "-5", 0, -1, -5, 0 }, { "-5", 5, -1, -4, -1 },
        { "-5", 5, -1, -6, 1 }, { "10000000000000000", UINT64_MAX, 1, INT64_MAX, 1 },
        { "-8000000000000000", 0, -1, INT64_MIN, 0 }, { "-8000000000000001", 0, -1, INT64_MIN, -1 },
        { "ffffffffffffffff", UINT64_MAX, 0, INT64_MAX, 1 },
    };
    for (const CaseU64 &c : aCases64)
    {
        BigNum A;
        ASSERT_EQ(bigNumFromHex(&A, c.pszA), VINF_SUCCESS);
        EXPECT_EQ(RTBigNumCompareWithU64(&A, c.u), c.iU) << c.pszA << " vs " << c.u;
        EXPECT_EQ(RTBigNumCompareWithS64(&A, c.i), c.iS) << c.pszA << " vs " << c.i;
    }
}

TEST(BigNum, SignRulesAndZero)
{
    /* Subtracting two equal negative numbers in different records, and one record from itself. */
    BigNum A, B, R;
    // The value takes 97 bits and so two elements, which makes the subtraction cancel more than a
    // single element.
    ASSERT_EQ(bigNumFromHex(&A, "-123456789abcdef0123456789"), VINF_SUCCESS);
    ASSERT_EQ(bigNumFromHex(&B, "-123456789abcdef0123456789"), VINF_SUCCESS);
    ASSERT_EQ(RTBigNumInitZero(&R, 0), VINF_SUCCESS);
    ASSERT_EQ(RTBigNumSubtract(&R, &A, &B), VINF_SUCCESS);
    // bigNumToHex prints a negative zero as -0, so this comparison also proves that the operands'
    // sign was dropped.
    EXPECT_EQ(bigNumToHex(&R.Num), "0");
    ASSERT_EQ(RTBigNumSubtract(&R, &A, &A), VINF_SUCCESS);
    EXPECT_EQ(bigNumToHex(&R.Num), "0");
    // Here one record is both operands and the result. A is zero from now on, and the negation
    // checks below rely on that.
    ASSERT_EQ(RTBigNumSubtract(&A, &A, &A), VINF_SUCCESS);
    EXPECT_EQ(bigNumToHex(&A.Num), "0");

    /* Negating zero leaves it non-negative; other numbers flip. */
    EXPECT_EQ(RTBigNumNegateThis(&A), VINF_SUCCESS);
    EXPECT_EQ(bigNumToHex(&A.Num), "0");
    EXPECT_EQ(RTBigNumCompareWithS64(&A, 0), 0);
    EXPECT_EQ(RTBigNumNegate(&R, &A), VINF_SUCCESS);
    EXPECT_EQ(bigNumToHex(&R.Num), "0");
    // B still holds the original negative number, since A alone was overwritten above.
    EXPECT_EQ(RTBigNumNegate(&R, &B), VINF_SUCCESS);
    EXPECT_EQ(bigNumToHex(&R.Num), "123456789abcdef0123456789");
    EXPECT_EQ(RTBigNumNegateThis(&R), VINF_SUCCESS);
    EXPECT_EQ(bigNumToHex(&R.Num), "-123456789abcdef0123456789");

    /* Multiplying by zero, shifting a negative number right to zero. */
    BigNum Z, P;
    ASSERT_EQ(RTBigNumInitZero(&Z, 0), VINF_SUCCESS);
    ASSERT_EQ(RTBigNumInitZero(&P, 0), VINF_SUCCESS);
    ASSERT_EQ(RTBigNumMultiply(&P, &B, &Z), VINF_SUCCESS);
    EXPECT_EQ(bigNumToHex(&P.Num), "0");
    // 200 is more than the 97 bits of B, so no bit survives, and the sign has to vanish with them.
    ASSERT_EQ(RTBigNumShiftRight(&P, &B, 200), VINF_SUCCESS);
    EXPECT_EQ(bigNumToHex(&P.Num), "0");
    // Zero has no top bit to move, so the large shift must not create elements.
    ASSERT_EQ(RTBigNumShiftLeft(&P, &Z, 200), VINF_SUCCESS);
    EXPECT_EQ(bigNumToHex(&P.Num), "0");
}

TEST(BigNum, DivisionSignsAndCorners)
{
    struct Case { const char *pszA; const char *pszB; const char *pszQ; const char *pszR; };
    // The quotient is cut toward zero and the remainder follows the dividend: -7 / 2 gives -3 and
    // -1, and -3 * 2 - 1 is -7 again. The divisor's sign affects the quotient alone. A part that
    // becomes zero carries no sign, as in -5 / 9, with quotient 0 and remainder -5.
    const Case aCases[] = {
        { "7", "-2", "-3", "1" },
        { "-7", "2", "-3", "-1" },
        { "-7", "-2", "3", "-1" },
        { "-6", "3", "-2", "0" },
        { "5", "9", "0", "5" },
        { "-5", "9", "0", "-5" },
        { "9", "9", "1", "0" },
        { "-9", "9", "-1", "0" },
        { "0", "-9", "0", "0" },
        { "12345", "1", "12345", "0" },
        { "-12345", "-1", "12345", "0" },
        /* Two-element dividends by one- and two-element divisors. */
        { "ffffffffffffffffffffffffffffffff", "3", "55555555555555555555555555555555", "0" },
        { "ffffffffffffffff0000000000000000", "ffffffffffffffff", "10000000000000000", "0" },
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(std::string(c.pszA) + " / " + c.pszB);
        // Both routines run on fresh records, so the second cannot profit from results left by the
        // first.
        for (bool fLong : {false, true})
        {
            BigNum A, B, Q, R;
            ASSERT_EQ(bigNumFromHex(&A, c.pszA), VINF_SUCCESS);
            ASSERT_EQ(bigNumFromHex(&B, c.pszB), VINF_SUCCESS);
            ASSERT_EQ(RTBigNumInitZero(&Q, 0), VINF_SUCCESS);
            ASSERT_EQ(RTBigNumInitZero(&R, 0), VINF_SUCCESS);
            ASSERT_EQ(fLong ? RTBigNumDivideLong(&Q, &R, &A, &B) : RTBigNumDivide(&Q, &R, &A, &B), VINF_SUCCESS);
            EXPECT_EQ(bigNumToHex(&Q.Num), c.pszQ) << "long " << fLong;
            EXPECT_EQ(bigNumToHex(&R.Num), c.pszR) << "long " << fLong;
            BigNum M;
            ASSERT_EQ(RTBigNumInitZero(&M, 0), VINF_SUCCESS);
            // RTBigNumModulo has to match the remainder of a full division, including its sign.
            ASSERT_EQ(RTBigNumModulo(&M, &A, &B), VINF_SUCCESS);
            EXPECT_EQ(bigNumToHex(&M.Num), c.pszR);
        }
    }

    /* Division by zero. */
    BigNum A, Z, Q, R;
    // Dividend and results are valid here, which leaves the zero divisor as the sole reason for
    // the error.
    ASSERT_EQ(bigNumFromHex(&A, "5"), VINF_SUCCESS);
    ASSERT_EQ(RTBigNumInitZero(&Z, 0), VINF_SUCCESS);
    ASSERT_EQ(RTBigNumInitZero(&Q, 0), VINF_SUCCESS);
    ASSERT_EQ(RTBigNumInitZero(&R, 0), VINF_SUCCESS);
    EXPECT_EQ(RTBigNumDivide(&Q, &R, &A, &Z), VERR_BIGNUM_DIV_BY_ZERO);
    EXPECT_EQ(RTBigNumDivideLong(&Q, &R, &A, &Z), VERR_BIGNUM_DIV_BY_ZERO);
    EXPECT_EQ(RTBigNumModulo(&R, &A, &Z), VERR_BIGNUM_DIV_BY_ZERO);
}

TEST(BigNum, LongDivisionCornersMatchPython)
{
    /*
     * The top quotient digit 2^64 - 1 ((2^127 + 1)(2^64 - 1) / (2^127 + 1)),
     * the add-back step (2^255 - 2^191 by 2^191 + 1) and neighbours of both.
     */
    const char szProgram[] = R"PY(
import sys
def h(v): return ('-' if v < 0 else '') + format(abs(v), 'x')
cases = [((2**127 + 1) * (2**64 - 1), 2**127 + 1),
         (2**255 - 2**191, 2**191 + 1),
         (2**255 - 2**191 + 5, 2**191 + 1),
         (2**383 - 2**255, 2**255 + 1),
         ((2**128 - 1) * (2**192 - 1), 2**128 - 1),
         (2**256 - 1, 2**128 + 2**64 - 1),
         (2**192 * (2**64 - 1), 2**192 - 1),
         ((2**64 - 1) * 2**128 + (2**64 - 2) * 2**64, 2**128 - 1)]
for a, b in cases:
    print(h(a), h(b), h(a // b), h(a % b))
)PY";
    // The operands are positive, so Python's // and % agree with the library's truncating division
    // and need no sign correction. The program reads no arguments.
    std::vector<std::vector<std::string>> cases = runPython(szProgram, "");
    // The exact count catches a script that did not run or stopped early, and it makes the fixed
    // index used after the loop valid.
    ASSERT_EQ(cases.size(), 8U);
    for (const std::vector<std::string> &w : cases)
    {
        SCOPED_TRACE(w[0] + " / " + w[1]);
        BigNum A, B, Q, R;
        ASSERT_EQ(bigNumFromHex(&A, w[0]), VINF_SUCCESS);
        ASSERT_EQ(bigNumFromHex(&B, w[1]), VINF_SUCCESS);
        ASSERT_EQ(RTBigNumInitZero(&Q, 0), VINF_SUCCESS);
        ASSERT_EQ(RTBigNumInitZero(&R, 0), VINF_SUCCESS);
        // In the second case the leading elements suggest the digit 2^64 - 1, but (2^191 + 1)(2^64
        // - 1) exceeds the dividend by 2^64 - 1. The digit must drop to 2^64 - 2, leaving 2^191 -
        // 2^64 + 2 as remainder.
        ASSERT_EQ(RTBigNumDivide(&Q, &R, &A, &B), VINF_SUCCESS);
        EXPECT_EQ(bigNumToHex(&Q.Num), w[2]);
        EXPECT_EQ(bigNumToHex(&R.Num), w[3]);
        EXPECT_TRUE(bigNumIsWellFormed(&Q.Num));
        EXPECT_TRUE(bigNumIsWellFormed(&R.Num));
    }
    // The first quotient is known without Python, because the dividend was built as divisor times
    // 2^64 - 1. This ties the generated table to a fixed answer.
    EXPECT_EQ(cases[0][2], "ffffffffffffffff");
    EXPECT_EQ(cases[0][3], "0");
}

TEST(BigNum, PowerRules)
{
    struct Case { const char *pszBase; const char *pszExp; const char *pszMod; const char *pszExpected; };
    // All texts are hexadecimal, so 12345 modulo 1000 is 345. The base counts by its magnitude:
    // for -2 and 3 the power is 8, and 8 modulo 7 is 1. A negative modulus gives its sign to a
    // non-zero result, so the same power modulo -7 is -1, while 9 modulo -9 stays a plain 0.
    // Exponent 0 gives 1 even for base 0.
    const Case aCases[] = {
        /* Modular powers: modulus 1, exponent 0 and 1, the modulus's sign. */
        { "12345", "10", "1", "0" },
        { "12345", "0", "1000", "1" },
        { "0", "0", "1000", "1" },
        { "12345", "1", "1000", "345" },
        { "0", "5", "7", "0" },
        { "7", "5", "7", "0" },
        { "-2", "3", "7", "1" },
        { "2", "3", "-7", "-1" },
        { "3", "2", "-9", "0" },
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(std::string(c.pszBase) + "^" + c.pszExp + " mod " + c.pszMod);
        BigNum B, E, M, R;
        ASSERT_EQ(bigNumFromHex(&B, c.pszBase), VINF_SUCCESS);
        ASSERT_EQ(bigNumFromHex(&E, c.pszExp), VINF_SUCCESS);
        ASSERT_EQ(bigNumFromHex(&M, c.pszMod), VINF_SUCCESS);
        ASSERT_EQ(RTBigNumInitZero(&R, 0), VINF_SUCCESS);
        ASSERT_EQ(RTBigNumModExp(&R, &B, &E, &M), VINF_SUCCESS);
        EXPECT_EQ(bigNumToHex(&R.Num), c.pszExpected);
    }

    struct ExpCase { const char *pszBase; const char *pszExp; const char *pszExpected; };
    // Without a modulus the base keeps its sign, so an odd exponent gives a negative result:
    // (-3)^3 = -27 = -1b. The exponent 80 is hexadecimal too, so 2^128 is expected, a one followed
    // by 32 zero digits.
    const ExpCase aExpCases[] = {
        { "-3", "0", "1" }, { "-3", "1", "-3" }, { "-3", "2", "9" }, { "-3", "3", "-1b" }, { "0", "3", "0" },
        { "2", "80", "100000000000000000000000000000000" },
    };
    for (const ExpCase &c : aExpCases)
    {
        BigNum B, E, R;
        ASSERT_EQ(bigNumFromHex(&B, c.pszBase), VINF_SUCCESS);
        ASSERT_EQ(bigNumFromHex(&E, c.pszExp), VINF_SUCCESS);
        ASSERT_EQ(RTBigNumInitZero(&R, 0), VINF_SUCCESS);
        ASSERT_EQ(RTBigNumExponentiate(&R, &B, &E), VINF_SUCCESS);
        EXPECT_EQ(bigNumToHex(&R.Num), c.pszExpected) << c.pszBase << "^" << c.pszExp;
    }

    /* Negative exponents and a zero modulus. */
    BigNum B, E, M, Z, R;
    ASSERT_EQ(bigNumFromHex(&B, "3"), VINF_SUCCESS);
    ASSERT_EQ(bigNumFromHex(&E, "-2"), VINF_SUCCESS);
    ASSERT_EQ(bigNumFromHex(&M, "7"), VINF_SUCCESS);
    ASSERT_EQ(RTBigNumInitZero(&Z, 0), VINF_SUCCESS);
    ASSERT_EQ(RTBigNumInitZero(&R, 0), VINF_SUCCESS);
    EXPECT_EQ(RTBigNumExponentiate(&R, &B, &E), VERR_BIGNUM_NEGATIVE_EXPONENT);
    // The modular power refuses a negative exponent as well and does not look for an inverse,
    // although 3 has one modulo 7.
    EXPECT_EQ(RTBigNumModExp(&R, &B, &E, &M), VERR_BIGNUM_NEGATIVE_EXPONENT);
    // M serves as the exponent 7 in this call, so that the zero modulus is the only thing wrong.
    EXPECT_EQ(RTBigNumModExp(&R, &B, &M, &Z), VERR_BIGNUM_DIV_BY_ZERO);
}

TEST(BigNum, ModExpRsaPublicExponentMatchesRepeatedMultiplication)
{
    /* A 2048-bit odd modulus and base from fixed bytes; e = 65537 = 2^16 + 1. */
    std::array<uint8_t, 256> abMod, abBase;
    // The casts keep the low eight bits, which gives patterned but repeatable bytes without a
    // random source.
    for (size_t i = 0; i < abMod.size(); i++)
    {
        abMod[i]  = (uint8_t)(i * 37 + 11);
        abBase[i] = (uint8_t)(i * 91 + 3);
    }
    // The set top bit makes the modulus exactly 2048 bits long, and the set lowest bit makes it
    // odd. Clearing the top bit of the base keeps it below the modulus.
    abMod[0] |= 0x80;
    abMod[255] |= 1;
    abBase[0] &= 0x7f;
    BigNum B, E, M, R, Check, Tmp;
    ASSERT_EQ(RTBigNumInit(&B, g_fBigUnsigned, abBase.data(), abBase.size()), VINF_SUCCESS);
    ASSERT_EQ(RTBigNumInit(&M, g_fBigUnsigned, abMod.data(), abMod.size()), VINF_SUCCESS);
    // The bytes 01 00 01 are 65537 in big-endian order.
    uint8_t const abE[] = {0x01, 0x00, 0x01};
    ASSERT_EQ(RTBigNumInit(&E, g_fBigUnsigned, abE, sizeof(abE)), VINF_SUCCESS);
    ASSERT_EQ(RTBigNumInitZero(&R, 0), VINF_SUCCESS);
    ASSERT_EQ(RTBigNumModExp(&R, &B, &E, &M), VINF_SUCCESS);

    /* Square sixteen times, then multiply by the base once more, reducing every time. */
    ASSERT_EQ(RTBigNumClone(&Check, &B), VINF_SUCCESS);
    ASSERT_EQ(RTBigNumInitZero(&Tmp, 0), VINF_SUCCESS);
    // After n rounds Check holds B^(2^n) mod M, so sixteen rounds lead to B^65536. Reducing in
    // each round keeps Tmp within 4096 bits.
    for (int i = 0; i < 16; i++)
    {
        // The square goes to Tmp because the multiplication refuses a result that is also an
        // operand; the reduction then brings it back to Check.
        ASSERT_EQ(RTBigNumMultiply(&Tmp, &Check, &Check), VINF_SUCCESS);
        ASSERT_EQ(RTBigNumModulo(&Check, &Tmp, &M), VINF_SUCCESS);
    }
    // The last factor turns B^65536 into B^65537. B must still hold the original base here, which
    // is why the squaring works on a clone.
    ASSERT_EQ(RTBigNumMultiply(&Tmp, &Check, &B), VINF_SUCCESS);
    ASSERT_EQ(RTBigNumModulo(&Check, &Tmp, &M), VINF_SUCCESS);
    EXPECT_EQ(RTBigNumCompare(&R, &Check), 0);
    // The text comparison does not depend on RTBigNumCompare, so an error in that function cannot
    // hide a wrong power.
    EXPECT_EQ(bigNumToHex(&R.Num), bigNumToHex(&Check.Num));
}

/** Reads a sensitive number's value through its bytes. */
std::string sensitiveHex(PRTBIGNUM pNum)
{
    // The extra byte leaves room for a sign bit. The value ff has a byte width of 1 and would read
    // back as -1 from one byte, but 00 ff reads as ff. It also gives zero, with width 0, a buffer
    // that the library accepts.
    uint32_t const cb = RTBigNumByteWidth(pNum) + 1;
    std::vector<uint8_t> abBuf(cb);
    // The checks are EXPECT because an ASSERT can only be used in a function returning void.
    EXPECT_EQ(RTBigNumToBytesBigEndian(pNum, abBuf.data(), abBuf.size()), VINF_SUCCESS);
    BigNum Plain;
    // The elements of a sensitive number are scrambled and cannot be printed directly, so the
    // bytes are loaded into a plain record that bigNumToHex can read.
    EXPECT_EQ(RTBigNumInit(&Plain, g_fBigSigned, abBuf.data(), abBuf.size()), VINF_SUCCESS);
    return bigNumToHex(&Plain.Num);
}

TEST(BigNum, SensitiveNumbersStayScrambled)
{
    uint8_t abValue[24];
    // The bytes run 11, 22 up to ff and then wrap to 10, 21, 32 and so on. The last eight form the
    // plain low element that the stored one is compared with.
    for (size_t i = 0; i < sizeof(abValue); i++)
        abValue[i] = (uint8_t)(0x11 * (i + 1));
    BigNum S, T, R;
    ASSERT_EQ(RTBigNumInit(&S, g_fBigUnsigned | RTBIGNUMINIT_F_SENSITIVE, abValue, sizeof(abValue)), VINF_SUCCESS);
    ASSERT_EQ(bigNumFromHex(&T, "1000"), VINF_SUCCESS);
    ASSERT_EQ(RTBigNumInitZero(&R, RTBIGNUMINIT_F_SENSITIVE), VINF_SUCCESS);
    EXPECT_TRUE(S->fSensitive);
    EXPECT_TRUE(S->fCurScrambled);
    EXPECT_TRUE(R->fCurScrambled) << "a sensitive number without elements is marked scrambled too";

    /* The stored elements are not the plain value. */
    uint64_t const uPlainLow = UINT64_C(0x2132435465768798);
    EXPECT_NE(S->pauElements[0], uPlainLow);
    // The element count stays readable while the contents are scrambled: 24 bytes are three
    // elements.
    EXPECT_EQ(S->cUsed, 3U);

    // A plain operand may be mixed with a sensitive one as long as the result is sensitive. T must
    // come out plain, as its flag is checked below.
    ASSERT_EQ(RTBigNumAdd(&R, &S, &T), VINF_SUCCESS);
    EXPECT_TRUE(S->fCurScrambled);
    EXPECT_TRUE(R->fCurScrambled);
    EXPECT_FALSE(T->fCurScrambled);
    EXPECT_EQ(sensitiveHex(&R), "112233445566778899aabbccddeeff102132435465769798");
    // Reading the value through its bytes has to restore the scrambled state too, not just
    // arithmetic.
    EXPECT_TRUE(R->fCurScrambled);
    EXPECT_EQ(sensitiveHex(&S), "112233445566778899aabbccddeeff102132435465768798");
    EXPECT_NE(S->pauElements[0], uPlainLow);

    /* Every kind of operation leaves its sensitive records scrambled. */
    BigNum Q, Rem, M;
    ASSERT_EQ(RTBigNumInitZero(&Q, RTBIGNUMINIT_F_SENSITIVE), VINF_SUCCESS);
    ASSERT_EQ(RTBigNumInitZero(&Rem, RTBIGNUMINIT_F_SENSITIVE), VINF_SUCCESS);
    // Dividing by 0x1000 moves the last three hexadecimal digits into the remainder, so the
    // expected texts are those of S cut before 798.
    ASSERT_EQ(RTBigNumDivide(&Q, &Rem, &S, &T), VINF_SUCCESS);
    EXPECT_TRUE(Q->fCurScrambled && Rem->fCurScrambled && S->fCurScrambled);
    EXPECT_EQ(sensitiveHex(&Q), "112233445566778899aabbccddeeff102132435465768");
    EXPECT_EQ(sensitiveHex(&Rem), "798");
    ASSERT_EQ(bigNumFromHex(&M, "fffffffffffffffffffffffb"), VINF_SUCCESS);
    // Only the scrambled state is checked after this power; its value is not compared.
    ASSERT_EQ(RTBigNumModExp(&R, &S, &T, &M), VINF_SUCCESS);
    EXPECT_TRUE(R->fCurScrambled && S->fCurScrambled);
    // The same record stands on both sides, so the call has to cope with one set of elements used
    // twice and leave it scrambled.
    EXPECT_EQ(RTBigNumCompare(&S, &S), 0);
    EXPECT_TRUE(S->fCurScrambled);

    /* A clone keeps the sensitivity and is scrambled too; destroy zeroes the record. */
    BigNum C;
    ASSERT_EQ(RTBigNumClone(&C, &S), VINF_SUCCESS);
    EXPECT_TRUE(C->fSensitive && C->fCurScrambled);
    EXPECT_EQ(sensitiveHex(&C), sensitiveHex(&S));
    ASSERT_EQ(RTBigNumDestroy(&C), VINF_SUCCESS);
    RTBIGNUM Zero;
    // The whole record is compared by memory, so the reference is cleared with memset to give any
    // padding a known value as well.
    std::memset(&Zero, 0, sizeof(Zero));
    EXPECT_EQ(std::memcmp(&C.Num, &Zero, sizeof(Zero)), 0);

    /* A sensitive number found unscrambled is refused. */
    S->fCurScrambled = 0;
    // Only the flag was cleared and the elements are still scrambled. Using them as plain data
    // would give a wrong answer, so an internal error is expected.
    EXPECT_EQ(RTBigNumCompare(&S, &T), VERR_INTERNAL_ERROR_2);
    // R is sensitive, so this refusal comes from the state of S and not from the rule about plain
    // results.
    EXPECT_EQ(RTBigNumAdd(&R, &S, &T), VERR_INTERNAL_ERROR_2);
    // The flag has to match the elements again before S can be used; the comparison after it shows
    // that the refused calls did no harm to S.
    S->fCurScrambled = 1;
    EXPECT_EQ(RTBigNumCompare(&S, &S), 0);
}

TEST(BigNum, NonSensitiveResultIsRefusedAndLeftUnchanged)
{
    uint8_t const abValue[] = {0x12, 0x34, 0x56};
    BigNum S, T, R, R2;
    ASSERT_EQ(RTBigNumInit(&S, g_fBigUnsigned | RTBIGNUMINIT_F_SENSITIVE, abValue, sizeof(abValue)), VINF_SUCCESS);
    ASSERT_EQ(bigNumFromHex(&T, "7"), VINF_SUCCESS);
    // The results start with recognisable non-zero values, one of them negative, so that a lost
    // sign or a cleared record would show.
    ASSERT_EQ(bigNumFromHex(&R, "-abcdef"), VINF_SUCCESS);
    ASSERT_EQ(bigNumFromHex(&R2, "99"), VINF_SUCCESS);
    // This is the element as stored, in scrambled form, taken without going through the library.
    uint64_t const uScrambled = S->pauElements[0];
    // This is a bitwise copy that shares R's element array. It is a bare record and not a BigNum,
    // so no second destroy runs on that array.
    RTBIGNUM const Before = R.Num;

    // The sensitive number takes turns as first operand, second operand, divisor, base and
    // modulus, because each position has to be noticed.
    EXPECT_EQ(RTBigNumAdd(&R, &S, &T), VERR_BIGNUM_SENSITIVE_INPUT);
    EXPECT_EQ(RTBigNumSubtract(&R, &T, &S), VERR_BIGNUM_SENSITIVE_INPUT);
    EXPECT_EQ(RTBigNumMultiply(&R, &S, &T), VERR_BIGNUM_SENSITIVE_INPUT);
    EXPECT_EQ(RTBigNumAssign(&R, &S), VERR_BIGNUM_SENSITIVE_INPUT);
    EXPECT_EQ(RTBigNumNegate(&R, &S), VERR_BIGNUM_SENSITIVE_INPUT);
    EXPECT_EQ(RTBigNumShiftLeft(&R, &S, 3), VERR_BIGNUM_SENSITIVE_INPUT);
    EXPECT_EQ(RTBigNumShiftRight(&R, &S, 3), VERR_BIGNUM_SENSITIVE_INPUT);
    EXPECT_EQ(RTBigNumModulo(&R, &S, &T), VERR_BIGNUM_SENSITIVE_INPUT);
    EXPECT_EQ(RTBigNumDivide(&R, &R2, &T, &S), VERR_BIGNUM_SENSITIVE_INPUT);
    EXPECT_EQ(RTBigNumExponentiate(&R, &S, &T), VERR_BIGNUM_SENSITIVE_INPUT);
    EXPECT_EQ(RTBigNumModExp(&R, &T, &T, &S), VERR_BIGNUM_SENSITIVE_INPUT);

    /* One sensitive result of two is not enough. */
    BigNum QS;
    ASSERT_EQ(RTBigNumInitZero(&QS, RTBIGNUMINIT_F_SENSITIVE), VINF_SUCCESS);
    // The quotient could hold sensitive data here but the remainder could not, so the whole
    // division is refused.
    EXPECT_EQ(RTBigNumDivide(&QS, &R2, &S, &T), VERR_BIGNUM_SENSITIVE_INPUT);

    // The record comparison covers pointer, counts and flags. The text checks that follow cover
    // the elements, which the copy shares and could not show as changed.
    EXPECT_EQ(std::memcmp(&R.Num, &Before, sizeof(Before)), 0);
    EXPECT_EQ(bigNumToHex(&R.Num), "-abcdef");
    EXPECT_EQ(bigNumToHex(&R2.Num), "99");
    // Comparing the stored form would also reveal a change that keeps the plain value.
    EXPECT_EQ(S->pauElements[0], uScrambled) << "the operand was not touched";
    EXPECT_TRUE(S->fCurScrambled);
    EXPECT_EQ(sensitiveHex(&S), "123456");
}

TEST(BigNum, ElementLimitAndShiftOverflow)
{
    /* RTBigNumInit refuses 4 MiB of significant bytes and takes 8 bytes less. */
    std::vector<uint8_t> abBig(4 * 1024 * 1024, 0);
    // 4 MiB are 524288 elements of eight bytes, and the one in the first byte makes all of them
    // significant. RTBigNumInit refuses that many, although a shift may produce them.
    abBig[0] = 1;
    BigNum N;
    EXPECT_EQ(RTBigNumInit(&N, g_fBigUnsigned, abBig.data(), abBig.size()), VERR_OUT_OF_RANGE);
    // Skipping eight bytes also skips the one, so this input is entirely zero and counts no
    // significant bytes.
    EXPECT_EQ(RTBigNumInit(&N, g_fBigUnsigned, abBig.data() + 8, abBig.size() - 8), VINF_SUCCESS) << "leading zeros";
    abBig[8] = 1;
    // Now the first byte passed is significant: 4194296 bytes make 524287 elements, the largest
    // count this test builds from bytes.
    ASSERT_EQ(RTBigNumInit(&N, g_fBigUnsigned, abBig.data() + 8, abBig.size() - 8), VINF_SUCCESS);
    EXPECT_EQ(N->cUsed, RTBIGNUM_MAX_ELEMENTS - 1);

    /* Growing by shifts: up to exactly 524288 elements, not one more. */
    BigNum One, R;
    ASSERT_EQ(bigNumFromHex(&One, "1"), VINF_SUCCESS);
    ASSERT_EQ(RTBigNumInitZero(&R, 0), VINF_SUCCESS);
    // Shifting 1 by n gives n + 1 bits, so this number has 524288 * 64 bits and fills the last
    // permitted element. One more position would need element 524289.
    EXPECT_EQ(RTBigNumShiftLeft(&R, &One, RTBIGNUM_MAX_ELEMENTS * 64 - 1), VINF_SUCCESS);
    EXPECT_EQ(R->cUsed, RTBIGNUM_MAX_ELEMENTS);
    EXPECT_EQ(RTBigNumShiftLeft(&R, &One, RTBIGNUM_MAX_ELEMENTS * 64), VERR_OUT_OF_RANGE);
    // R owns a 4 MiB array here and is initialised again below, which would lose the array if it
    // were not released first.
    RTBigNumDestroy(&R);

    /* A bit width that overflows 32 bits. */
    BigNum Three;
    ASSERT_EQ(bigNumFromHex(&Three, "3"), VINF_SUCCESS);
    ASSERT_EQ(RTBigNumInitZero(&R, 0), VINF_SUCCESS);
    // 3 has two bits, so the new width would be 2 + (2^32 - 2) = 2^32, which is 0 in 32 bits; the
    // next call would wrap to 1. Such a small width would slip past the element limit, so the sum
    // must not be trusted after wrapping.
    EXPECT_EQ(RTBigNumShiftLeft(&R, &Three, UINT32_MAX - 1), VERR_OUT_OF_RANGE);
    EXPECT_EQ(RTBigNumShiftLeft(&R, &Three, UINT32_MAX), VERR_OUT_OF_RANGE);

    /* A product above the limit; the result stays a record that destroy frees. */
    BigNum Half;
    // Half is still the zeroed record of its wrapper, which works as an empty plain result. It
    // gets 262144 * 64 + 6 bits, and its square needs 524289 elements, one above the limit.
    ASSERT_EQ(RTBigNumShiftLeft(&Half, &One, (RTBIGNUM_MAX_ELEMENTS / 2) * 64 + 5), VINF_SUCCESS);
    EXPECT_EQ(RTBigNumMultiply(&R, &Half, &Half), VERR_OUT_OF_RANGE);
}

TEST(BigNum, ArgumentChecksAndAliasing)
{
    BigNum A, B;
    ASSERT_EQ(bigNumFromHex(&A, "5"), VINF_SUCCESS);
    ASSERT_EQ(bigNumFromHex(&B, "3"), VINF_SUCCESS);
    // The address is not null but too low to be a record, so the functions have to reject it
    // before reading any field.
    PRTBIGNUM const pBad = (PRTBIGNUM)(uintptr_t)0x100;
    EXPECT_EQ(RTBigNumAdd(pBad, &A, &B), VERR_INVALID_POINTER);
    EXPECT_EQ(RTBigNumMultiply(&A, pBad, &B), VERR_INVALID_POINTER);
    EXPECT_EQ(RTBigNumCompare(&A, pBad), VERR_INVALID_POINTER);
    EXPECT_EQ(RTBigNumDestroy(pBad), VERR_INVALID_POINTER);
    // This function returns a width and no status, so 0 is its answer to a bad pointer and looks
    // the same as the width of zero.
    EXPECT_EQ(RTBigNumBitWidth(pBad), 0U);
    /* Results that must be distinct from the operands. */
    EXPECT_EQ(RTBigNumMultiply(&A, &A, &B), VERR_INVALID_PARAMETER);
    // Addition and subtraction work in place, as the Python comparison shows, but shifts, products
    // and divisions refuse a result that is also an operand.
    EXPECT_EQ(RTBigNumShiftLeft(&A, &A, 1), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTBigNumDivide(&A, &A, &A, &B), VERR_INVALID_PARAMETER);
    // The refused calls must leave the shared record as it was, because it was named as their
    // result.
    EXPECT_EQ(bigNumToHex(&A.Num), "5");

    RTUINT128U Value, Result;
    Value.s.Lo = UINT64_MAX;
    Value.s.Hi = 0x123;
    // Multiplying by 0x10 moves the number up four bits. The low half loses its top digit f, which
    // is carried into the high half: 0x1230 + 0xf = 0x123f. The function returns its result
    // pointer.
    EXPECT_EQ(RTUInt128MulByU64(&Result, &Value, 0x10), &Result);
    EXPECT_EQ(Result.s.Lo, UINT64_MAX << 4);
    EXPECT_EQ(Result.s.Hi, UINT64_C(0x123f));
}

} /* anonymous namespace */
