/*
 * Fuzz target: UTF-8, UTF-16 and Latin-1 conversions, validation, lengths and
 * purging, with allocated results and with caller buffers of exact sizes.
 * Valid UTF-8 converts to UTF-16 and back unchanged, and Latin-1 to UTF-8
 * and back unchanged.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/strbase.h>
#include <nelk/uni.h>
#include <nelk/utf16.h>
#include <nelk/utf8.h>

#include <memory>
#include <vector>

/** A conversion into a caller buffer of 0 units allocates instead: free what it made. */
static void fuzzFreeIfMoved(char *pszOut, char *pszBuf)
{
    // The pointer tells who owns the result. If it still equals the caller's buffer, a unique_ptr
    // owns that memory and will delete it, so freeing it here would release it twice and through
    // the wrong allocator.
    if (pszOut && pszOut != pszBuf)
        RTStrFree(pszOut);
}

// Overloads pick the release function that matches the unit type, so call sites look the same for
// all three encodings.
static void fuzzFreeIfMoved(PRTUTF16 pwszOut, PRTUTF16 pwszBuf)
{
    if (pwszOut && pwszOut != pwszBuf)
        RTUtf16Free(pwszOut);
}

static void fuzzFreeIfMoved(PRTUNICP paOut, PRTUNICP paBuf)
{
    if (paOut && paOut != paBuf)
        RTUniFree(paOut);
}

static void fuzzFromUtf8(const std::string &strText, size_t cchLimit, size_t cBuf)
{
    FuzzCStr Text(strText);
    const char *psz = Text.get();

    // The results are dropped on purpose: the input may be malformed, and these calls only have to
    // survive it.
    RTStrValidateEncoding(psz);
    RTStrValidateEncodingEx(psz, cchLimit, 0);
    (void)RTStrIsValidEncoding(psz);
    size_t cCps = 0, cwc = 0, cch = 0;
    RTStrUniLenEx(psz, cchLimit, &cCps);
    RTStrCalcUtf16LenEx(psz, cchLimit, &cwc);
    RTStrCalcLatin1LenEx(psz, cchLimit, &cch);
    (void)RTStrUniLen(psz);
    (void)RTStrCalcUtf16Len(psz);
    (void)RTStrCalcLatin1Len(psz);

    /* Allocated results. */
    PRTUTF16 pwsz = nullptr;
    size_t cwcActual = 0;
    if (RT_SUCCESS(RTStrToUtf16ExTag(psz, cchLimit, &pwsz, 0, &cwcActual, "fuzz")))
    {
        // The reported count leaves out the terminator, which must sit right behind the last unit.
        FUZZ_CHECK(pwsz[cwcActual] == 0);
        char *pszBack = nullptr;
        size_t cchBack = 0;
        // The limit was applied on the way out, so the way back runs to the terminator.
        int const rc = RTUtf16ToUtf8ExTag(pwsz, RTSTR_MAX, &pszBack, 0, &cchBack, "fuzz");
        FUZZ_CHECK(RT_SUCCESS(rc));
        // The limit may lie before or behind the end of the text, so the shorter of the two
        // counts: "abcde" gives 3 with a limit of 3, and 5 with a limit of 9.
        size_t const cchIn = RTStrNLen(psz, cchLimit);
        FUZZ_CHECK(cchBack == cchIn && std::memcmp(pszBack, psz, cchIn) == 0);
        RTStrFree(pszBack);
        RTUtf16Free(pwsz);
    }
    char *pszLatin1 = nullptr;
    // Failure is acceptable here even for valid UTF-8, as Latin-1 has nothing above U+00FF.
    if (RT_SUCCESS(RTStrToLatin1ExTag(psz, cchLimit, &pszLatin1, 0, nullptr, "fuzz")))
        RTStrFree(pszLatin1);
    PRTUNICP paCps = nullptr;
    if (RT_SUCCESS(RTStrToUniEx(psz, cchLimit, &paCps, 0, nullptr)))
        RTUniFree(paCps);

    /* Caller buffers of exactly cBuf units. */
    std::unique_ptr<RTUTF16[]> pawcBuf(new RTUTF16[cBuf ? cBuf : 1]);
    // The converter gets the address of a second pointer, which it may replace; pawcBuf keeps the
    // original for the comparison and still frees it.
    PRTUTF16 pwszBuf = pawcBuf.get();
    if (RT_SUCCESS(RTStrToUtf16ExTag(psz, cchLimit, &pwszBuf, cBuf, nullptr, "fuzz")))
        fuzzFreeIfMoved(pwszBuf, pawcBuf.get());
    std::unique_ptr<char[]> pachBuf(new char[cBuf ? cBuf : 1]);
    char *pszBuf = pachBuf.get();
    if (RT_SUCCESS(RTStrToLatin1ExTag(psz, cchLimit, &pszBuf, cBuf, nullptr, "fuzz")))
        fuzzFreeIfMoved(pszBuf, pachBuf.get());
    std::unique_ptr<RTUNICP[]> paCpBuf(new RTUNICP[cBuf ? cBuf : 1]);
    PRTUNICP paCpsBuf = paCpBuf.get();
    if (RT_SUCCESS(RTStrToUniEx(psz, cchLimit, &paCpsBuf, cBuf, nullptr)))
        fuzzFreeIfMoved(paCpsBuf, paCpBuf.get());

    /* Purging works in place. */
    FuzzCStr Purge1(strText);
    RTStrPurgeEncoding(Purge1.get());
    // This must hold for every input, however malformed it was.
    FUZZ_CHECK(RTStrIsValidEncoding(Purge1.get()));
    // Pairs of first and last code point to keep, ended by 0. A tab (0x09) is in neither pair,
    // while '?' (0x3f) is in the first.
    static const RTUNICP s_auszPairs[] = { 0x20, 0x7e, 0xa0, 0xd7ff, 0 };
    // A fresh copy, because purging may have changed the first one.
    FuzzCStr Purge2(strText);
    RTStrPurgeComplementSet(Purge2.get(), s_auszPairs, '?');
}

static void fuzzFromUtf16(const std::vector<RTUTF16> &awcText, size_t cwcLimit, size_t cBuf)
{
    /* An exact copy with a terminator. */
    std::unique_ptr<RTUTF16[]> pawc(new RTUTF16[awcText.size() + 1]);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!awcText.empty())
        std::memcpy(pawc.get(), awcText.data(), awcText.size() * sizeof(RTUTF16));
    pawc[awcText.size()] = 0;
    PCRTUTF16 pwsz = pawc.get();

    RTUtf16ValidateEncodingEx(pwsz, cwcLimit, 0);
    (void)RTUtf16IsValidEncoding(pwsz);
    size_t cch = 0;
    RTUtf16CalcUtf8LenEx(pwsz, cwcLimit, &cch);
    RTUtf16CalcLatin1LenEx(pwsz, cwcLimit, &cch);
    (void)RTUtf16CalcUtf8Len(pwsz);
    (void)RTUtf16CalcLatin1Len(pwsz);

    char *psz = nullptr;
    if (RT_SUCCESS(RTUtf16ToUtf8ExTag(pwsz, cwcLimit, &psz, 0, nullptr, "fuzz")))
    {
        // Unpaired surrogates may make the conversion fail, but a success must never let them
        // through as malformed UTF-8.
        FUZZ_CHECK(RTStrIsValidEncoding(psz));
        RTStrFree(psz);
    }
    // The pointer still holds the address just freed, so it is cleared before the next call sees
    // it.
    psz = nullptr;
    if (RT_SUCCESS(RTUtf16ToLatin1ExTag(pwsz, cwcLimit, &psz, 0, nullptr, "fuzz")))
        RTStrFree(psz);

    std::unique_ptr<char[]> pachBuf(new char[cBuf ? cBuf : 1]);
    char *pszBuf = pachBuf.get();
    if (RT_SUCCESS(RTUtf16ToUtf8ExTag(pwsz, cwcLimit, &pszBuf, cBuf, nullptr, "fuzz")))
        fuzzFreeIfMoved(pszBuf, pachBuf.get());
    // With cBuf 0 the previous call may have left this pointing at freed memory, so it goes back
    // to the buffer.
    pszBuf = pachBuf.get();
    if (RT_SUCCESS(RTUtf16ToLatin1ExTag(pwsz, cwcLimit, &pszBuf, cBuf, nullptr, "fuzz")))
        fuzzFreeIfMoved(pszBuf, pachBuf.get());

    std::unique_ptr<RTUTF16[]> pawcPurge(new RTUTF16[awcText.size() + 1]);
    // Counting the terminator makes this at least one unit, so empty text needs no guard here.
    std::memcpy(pawcPurge.get(), pawc.get(), (awcText.size() + 1) * sizeof(RTUTF16));
    static const RTUNICP s_auszPairs[] = { 0x20, 0x7e, 0x100, 0x10ffff, 0 };
    RTUtf16PurgeComplementSet(pawcPurge.get(), s_auszPairs, '_');
}

static void fuzzFromLatin1(const std::string &strText, size_t cchLimit, size_t cBuf)
{
    FuzzCStr Text(strText);
    const char *psz = Text.get();
    size_t cch = 0, cwc = 0;
    RTLatin1CalcUtf8LenEx(psz, cchLimit, &cch);
    RTLatin1CalcUtf16LenEx(psz, cchLimit, &cwc);

    char *pszUtf8 = nullptr;
    if (RT_SUCCESS(RTLatin1ToUtf8ExTag(psz, cchLimit, &pszUtf8, 0, nullptr, "fuzz")))
    {
        char *pszBack = nullptr;
        size_t cchBack = 0;
        // Unlike arbitrary UTF-8, this text came from Latin-1 and must convert back. The limit
        // cannot be reused, because bytes from 0x80 up take two bytes in UTF-8: 0xe9 becomes 0xc3
        // 0xa9, and a limit of 1 would cut it.
        FUZZ_CHECK(RT_SUCCESS(RTStrToLatin1ExTag(pszUtf8, RTSTR_MAX, &pszBack, 0, &cchBack, "fuzz")));
        size_t const cchIn = RTStrNLen(psz, cchLimit);
        FUZZ_CHECK(cchBack == cchIn && std::memcmp(pszBack, psz, cchIn) == 0);
        RTStrFree(pszBack);
        RTStrFree(pszUtf8);
    }
    PRTUTF16 pwsz = nullptr;
    if (RT_SUCCESS(RTLatin1ToUtf16ExTag(psz, cchLimit, &pwsz, 0, nullptr, "fuzz")))
        RTUtf16Free(pwsz);

    std::unique_ptr<char[]> pachBuf(new char[cBuf ? cBuf : 1]);
    char *pszBuf = pachBuf.get();
    if (RT_SUCCESS(RTLatin1ToUtf8ExTag(psz, cchLimit, &pszBuf, cBuf, nullptr, "fuzz")))
        fuzzFreeIfMoved(pszBuf, pachBuf.get());
    std::unique_ptr<RTUTF16[]> pawcBuf(new RTUTF16[cBuf ? cBuf : 1]);
    PRTUTF16 pwszBuf = pawcBuf.get();
    if (RT_SUCCESS(RTLatin1ToUtf16ExTag(psz, cchLimit, &pwszBuf, cBuf, nullptr, "fuzz")))
        fuzzFreeIfMoved(pwszBuf, pawcBuf.get());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    // The order of these reads defines the input format; changing it gives saved inputs another
    // meaning.
    unsigned const uWhat  = In.choose(3);
    /* The length limit: none, or a small count (which may cut a sequence). */
    size_t const   cLimit = In.limit();
    size_t const   cBuf   = In.byte();
    if (uWhat == 0)
        fuzzFromUtf8(In.str(), cLimit, cBuf);
    else if (uWhat == 1)
    {
        std::vector<RTUTF16> awc;
        // Each unit takes two bytes, so an odd last byte is left unread.
        while (In.left() >= 2)
        {
            RTUTF16 const wc = (RTUTF16)((In.byte() << 8) | In.byte());
            // A zero unit would end the text early for the converters, so it ends the collection
            // too and the vector's size stays the text's length.
            if (!wc)
                break;
            awc.push_back(wc);
        }
        fuzzFromUtf16(awc, cLimit, cBuf);
    }
    else
        fuzzFromLatin1(In.str(), cLimit, cBuf);
    return 0;
}
