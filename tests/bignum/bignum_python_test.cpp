/*
 * Big-number arithmetic against Python's integers: a Python program run by
 * the test draws random signed operands of up to 1500 bits (with the edge
 * patterns all-ones, single bit and zero mixed in), computes the expected
 * results and prints them as hexadecimal text; the test repeats every
 * operation with the library and compares.  Modular powers cover odd and
 * even moduli of 64 to 4096 bits, one- and two-element moduli and bases
 * well above the modulus.
 */
#include "bignum-helpers.h"

namespace
{

// Seed and round count come from argv. Each printed line is the operation name, its operands, then
// the expected results, and checkCase picks the words by position. tdiv exists because Python's //
// rounds down while the library truncates: for -7 and 2 it gives -3 and -1, where Python itself
// gives -4 and 1. The shifts work on the magnitude for the same reason, so -3 shifted right by 1
// is -1 and not -2.
const char g_szPythonCases[] = R"PY(
import random, sys

rng = random.Random(int(sys.argv[1]))
count = int(sys.argv[2])

def h(v):
    return ('-' if v < 0 else '') + format(abs(v), 'x')

def signed(v):
    return -v if rng.random() < 0.5 else v

def magnitude(maxbits):
    bits = rng.choice([1, 2, 63, 64, 65, 127, 128, 129, 192, maxbits] + [rng.randint(1, maxbits)] * 6)
    kind = rng.randint(0, 11)
    if kind == 0:
        return 0
    if kind == 1:
        return (1 << bits) - 1
    if kind == 2:
        return 1 << (bits - 1)
    if kind == 3:
        return ((1 << bits) - 1) ^ ((1 << rng.randint(0, bits - 1)))
    return rng.getrandbits(bits) | (1 << (bits - 1))

def sgn(v):
    return -1 if v < 0 else 1

def tdiv(a, b):
    q = abs(a) // abs(b)
    r = abs(a) % abs(b)
    return (-q if (a < 0) != (b < 0) else q), (-r if a < 0 else r)

for _ in range(count):
    a = signed(magnitude(1500))
    b = signed(magnitude(1500))
    print('add', h(a), h(b), h(a + b))
    print('sub', h(a), h(b), h(a - b))
    print('add', h(a), h(-a), h(0))
    print('mul', h(a), h(b), h(a * b))
    n = rng.randint(0, 200)
    print('shl', h(a), n, h(sgn(a) * (abs(a) << n)))
    print('shr', h(a), n, h(sgn(a) * (abs(a) >> n)))
    # Divisors of every size up to the dividend's, and a few larger ones.
    bits = max(1, abs(a).bit_length())
    d = signed(magnitude(rng.randint(1, bits + 3)))
    if d != 0:
        q, r = tdiv(a, d)
        print('div', h(a), h(d), h(q), h(r))
        print('mod', h(a), h(d), h(r))
    if abs(a).bit_length() <= 600 and d != 0:
        q, r = tdiv(a, d)
        print('divlong', h(a), h(d), h(q), h(r))

# Powers without a modulus.
for _ in range(count // 4):
    b = signed(magnitude(200))
    e = rng.randint(0, 20)
    print('exp', h(b), h(e), h(b ** e))

# Modular powers: odd and even moduli, 64 to 4096 bits, one- and two-element moduli.
for mbits in [64, 65, 127, 128, 129, 256, 521, 1024, 2048, 4096]:
    for parity in (0, 1):
        m = rng.getrandbits(mbits) | (1 << (mbits - 1))
        m = m | 1 if parity else m & ~1
        ebits = min(mbits, 512)
        for base_bits in (mbits // 2 + 1, mbits, mbits * 2 + 70):
            b = rng.getrandbits(base_bits) | 1
            e = rng.getrandbits(ebits) | (1 << (ebits - 1))
            print('modexp', h(b), h(e), h(m), h(pow(b, e, m)))
m = rng.getrandbits(2048) | (1 << 2047) | 1
for _ in range(3):
    b = rng.getrandbits(2048) % m
    print('modexp', h(b), h(65537), h(m), h(pow(b, 65537, m)))
# The magnitude rule: a negative base works on its magnitude.
b = rng.getrandbits(300)
print('modexp', h(-b), h(1001), h(m), h(pow(b, 1001, m)))
)PY";

/** Applies one Python line to the library and compares. */
void checkCase(const std::vector<std::string> &w)
{
    // w[1] and w[2] are the inputs of each operation. The expected value starts at w[3], except
    // for modexp, where w[3] is the modulus and the result is w[4].
    std::string const &op = w[0];
    SCOPED_TRACE(op + " " + w[1] + " " + w[2]);
    BigNum A, B, R, R2;
    ASSERT_EQ(bigNumFromHex(&A, w[1]), VINF_SUCCESS);
    // Both results start as non-sensitive zeros without elements, so the operation has to grow
    // them itself.
    ASSERT_EQ(RTBigNumInitZero(&R, 0), VINF_SUCCESS);
    ASSERT_EQ(RTBigNumInitZero(&R2, 0), VINF_SUCCESS);
    // Shifts are handled before B is built because their second word is a decimal count. Read as
    // hexadecimal, a shift by 16 would become one by 22.
    if (op == "shl" || op == "shr")
    {
        uint32_t const cBits = (uint32_t)std::stoul(w[2]);
        if (op == "shl")
            ASSERT_EQ(RTBigNumShiftLeft(&R, &A, cBits), VINF_SUCCESS);
        else
            ASSERT_EQ(RTBigNumShiftRight(&R, &A, cBits), VINF_SUCCESS);
        EXPECT_EQ(bigNumToHex(&R.Num), w[3]);
        // The text covers just the used elements, so stale data above cUsed would not show there.
        // This second check looks at the rest of the allocation.
        EXPECT_TRUE(bigNumIsWellFormed(&R.Num));
        return;
    }

    ASSERT_EQ(bigNumFromHex(&B, w[2]), VINF_SUCCESS);
    if (op == "add" || op == "sub")
    {
        bool const fAdd = op == "add";
        ASSERT_EQ(fAdd ? RTBigNumAdd(&R, &A, &B) : RTBigNumSubtract(&R, &A, &B), VINF_SUCCESS);
        EXPECT_EQ(bigNumToHex(&R.Num), w[3]);
        EXPECT_TRUE(bigNumIsWellFormed(&R.Num));

        /* The same with the result written into either operand. */
        ASSERT_EQ(RTBigNumAssign(&R2, &A), VINF_SUCCESS);
        // R2 is operand and result at once, so an element overwritten before it is read would
        // spoil the sum. Both positions are tried because subtraction is not symmetric.
        ASSERT_EQ(fAdd ? RTBigNumAdd(&R2, &R2, &B) : RTBigNumSubtract(&R2, &R2, &B), VINF_SUCCESS);
        EXPECT_EQ(bigNumToHex(&R2.Num), w[3]) << "into the first operand";
        ASSERT_EQ(RTBigNumAssign(&R2, &B), VINF_SUCCESS);
        // The assignment before this call replaced the earlier result in R2 with B, so this
        // computes A op B again with the second operand overwritten.
        ASSERT_EQ(fAdd ? RTBigNumAdd(&R2, &A, &R2) : RTBigNumSubtract(&R2, &A, &R2), VINF_SUCCESS);
        EXPECT_EQ(bigNumToHex(&R2.Num), w[3]) << "into the second operand";
        EXPECT_TRUE(bigNumIsWellFormed(&R2.Num));
    }
    else if (op == "mul")
    {
        // There is no in-place variant here: RTBigNumMultiply refuses a result that is also an
        // operand.
        ASSERT_EQ(RTBigNumMultiply(&R, &A, &B), VINF_SUCCESS);
        EXPECT_EQ(bigNumToHex(&R.Num), w[3]);
        EXPECT_TRUE(bigNumIsWellFormed(&R.Num));
    }
    else if (op == "div" || op == "divlong")
    {
        // The two division routines must agree on results and signs. The program prints divlong
        // lines just for dividends of at most 600 bits.
        int rc = op == "div" ? RTBigNumDivide(&R, &R2, &A, &B) : RTBigNumDivideLong(&R, &R2, &A, &B);
        ASSERT_EQ(rc, VINF_SUCCESS);
        EXPECT_EQ(bigNumToHex(&R.Num), w[3]) << "quotient";
        EXPECT_EQ(bigNumToHex(&R2.Num), w[4]) << "remainder";
        EXPECT_TRUE(bigNumIsWellFormed(&R.Num));
        EXPECT_TRUE(bigNumIsWellFormed(&R2.Num));
    }
    else if (op == "mod")
    {
        // The remainder takes the dividend's sign, so -7 modulo 2 is expected as -1, not Python's
        // 1.
        ASSERT_EQ(RTBigNumModulo(&R, &A, &B), VINF_SUCCESS);
        EXPECT_EQ(bigNumToHex(&R.Num), w[3]);
        EXPECT_TRUE(bigNumIsWellFormed(&R.Num));
    }
    else if (op == "exp")
    {
        // The exponent stays between 0 and 20 and the base within 200 bits, which bounds the
        // result to 4000 bits.
        ASSERT_EQ(RTBigNumExponentiate(&R, &A, &B), VINF_SUCCESS);
        EXPECT_EQ(bigNumToHex(&R.Num), w[3]);
        EXPECT_TRUE(bigNumIsWellFormed(&R.Num));
    }
    else if (op == "modexp")
    {
        // The modulus is built here because no other operation has a third operand.
        BigNum M;
        ASSERT_EQ(bigNumFromHex(&M, w[3]), VINF_SUCCESS);
        ASSERT_EQ(RTBigNumModExp(&R, &A, &B, &M), VINF_SUCCESS);
        EXPECT_EQ(bigNumToHex(&R.Num), w[4]);
        EXPECT_TRUE(bigNumIsWellFormed(&R.Num));
    }
    else
        FAIL() << "unknown case " << op;
}

TEST(BigNumPython, RandomTablesMatchPythonIntegers)
{
    // Fixed seeds let a failing case be drawn again, and the trace names the seed it came from.
    for (const char *pszSeed : {"1", "22", "4114"})
    {
        SCOPED_TRACE(std::string("seed ") + pszSeed);
        std::vector<std::vector<std::string>> cases = runPython(g_szPythonCases, std::string(pszSeed) + " 120");
        // 120 rounds print 814 lines before any division: 6 per round, 30 plain powers and 64
        // modular ones. The division lines lift the table above 1000. runPython returns an empty
        // table when it cannot start the script, and without this check the loop would then pass
        // without testing anything.
        ASSERT_GT(cases.size(), 1000U) << "python3 produced no cases";
        for (const std::vector<std::string> &w : cases)
        {
            checkCase(w);
            // A failed ASSERT leaves checkCase but not its caller, so the loop has to ask for it.
            // A plain mismatch is an EXPECT and lets the remaining cases run.
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

} /* anonymous namespace */
