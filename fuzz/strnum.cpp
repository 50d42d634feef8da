/*
 * Fuzz target: number parsing.  Every width and form (Ex with the end
 * pointer, Full, plain) in any base, including invalid ones; the end pointer
 * stays inside the text, and a value parsed as decimal formats back to the
 * same value.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/strnum.h>

#include <cinttypes>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    unsigned const uBase = In.byte() % 40;
    std::string const strText = In.str();
    FuzzCStr Text(strText);
    char *const pszText = Text.get();
    char *const pszEnd  = pszText + strText.size();

#define FUZZ_NUM_EX(a_Fn, a_Type) \
    do { \
        a_Type Value = 0; \
        char *pszNext = pszText; \
        a_Fn(pszText, &pszNext, uBase, &Value); \
        FUZZ_CHECK(pszNext >= pszText && pszNext <= pszEnd); \
        a_Fn(pszText, nullptr, uBase, &Value); \
    } while (0)
    FUZZ_NUM_EX(RTStrToUInt64Ex, uint64_t);
    FUZZ_NUM_EX(RTStrToUInt32Ex, uint32_t);
    FUZZ_NUM_EX(RTStrToUInt16Ex, uint16_t);
    FUZZ_NUM_EX(RTStrToUInt8Ex,  uint8_t);
    FUZZ_NUM_EX(RTStrToInt64Ex,  int64_t);
    FUZZ_NUM_EX(RTStrToInt32Ex,  int32_t);
    FUZZ_NUM_EX(RTStrToInt16Ex,  int16_t);
    FUZZ_NUM_EX(RTStrToInt8Ex,   int8_t);
#undef FUZZ_NUM_EX

    uint64_t u64; uint32_t u32; uint16_t u16; uint8_t u8;
    int64_t  i64; int32_t  i32; int16_t  i16; int8_t  i8;
    RTStrToUInt64Full(pszText, uBase, &u64);
    RTStrToUInt32Full(pszText, uBase, &u32);
    RTStrToUInt16Full(pszText, uBase, &u16);
    RTStrToUInt8Full(pszText, uBase, &u8);
    RTStrToInt32Full(pszText, uBase, &i32);
    RTStrToInt16Full(pszText, uBase, &i16);
    RTStrToInt8Full(pszText, uBase, &i8);
    (void)RTStrToUInt64(pszText); (void)RTStrToUInt32(pszText); (void)RTStrToUInt16(pszText);
    (void)RTStrToUInt8(pszText);  (void)RTStrToInt64(pszText);  (void)RTStrToInt32(pszText);
    (void)RTStrToInt16(pszText);  (void)RTStrToInt8(pszText);

    /* Round trip: a decimal value written back reads as the same value. */
    if (RTStrToInt64Full(pszText, 10, &i64) == VINF_SUCCESS)
    {
        char szBuf[32];
        std::snprintf(szBuf, sizeof(szBuf), "%" PRId64, i64);
        int64_t i64Again = 0;
        FUZZ_CHECK(RTStrToInt64Full(szBuf, 10, &i64Again) == VINF_SUCCESS && i64Again == i64);
    }
    if (RTStrToUInt64Full(pszText, 16, &u64) == VINF_SUCCESS)
    {
        char szBuf[32];
        std::snprintf(szBuf, sizeof(szBuf), "%" PRIx64, u64);
        uint64_t u64Again = 0;
        FUZZ_CHECK(RTStrToUInt64Full(szBuf, 16, &u64Again) == VINF_SUCCESS && u64Again == u64);
    }
    return 0;
}
