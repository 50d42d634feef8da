/*
 * Fuzz target: version comparison.  Any two texts compare without faults;
 * a text equals itself, and swapping the texts swaps the answer's sign.
 */
#include "fuzz-input.h"

#include <nelk/strnum.h>

static int fuzzSign(int i)
{
    return (i > 0) - (i < 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    std::string const strA = In.str();
    std::string const strB = In.str();
    FuzzCStr A(strA);
    FuzzCStr B(strB);
    int const iAB = RTStrVersionCompare(A.get(), B.get());
    int const iBA = RTStrVersionCompare(B.get(), A.get());
    FUZZ_CHECK(fuzzSign(iAB) == -fuzzSign(iBA));
    FUZZ_CHECK(RTStrVersionCompare(A.get(), A.get()) == 0);
    return 0;
}
