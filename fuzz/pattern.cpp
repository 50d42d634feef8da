/*
 * Fuzz target: the wildcard matchers against a simple model.  The model
 * matches by dynamic programming over (pattern position, string position)
 * with the matchers' rules: '*' and every '*' or '?' right after it match
 * any run of bytes, '?' one byte, anything else itself.  The N form is
 * checked with limits that cut either side, the multi form against the model
 * applied to each bar-separated pattern in turn.
 */
#include "fuzz-input.h"

#include <nelk/strbase.h>

#include <vector>

/** The model: does the whole of str match the whole of pat? */
static bool fuzzModelMatch(const std::string &strPattern, const std::string &strString)
{
    /* Fold each '*' with the '*' and '?' right after it into one star. */
    std::string strPat;
    for (size_t i = 0; i < strPattern.size(); i++)
    {
        strPat.push_back(strPattern[i]);
        if (strPattern[i] == '*')
            while (i + 1 < strPattern.size() && (strPattern[i + 1] == '*' || strPattern[i + 1] == '?'))
                i++;
    }
    size_t const cP = strPat.size(), cS = strString.size();
    /* afMatch[j]: pattern prefix of length i matches string prefix of length j. */
    std::vector<char> afPrev(cS + 1, 0), afCur(cS + 1, 0);
    afPrev[0] = 1;
    for (size_t i = 1; i <= cP; i++)
    {
        char const ch = strPat[i - 1];
        afCur[0] = ch == '*' && afPrev[0];
        for (size_t j = 1; j <= cS; j++)
        {
            if (ch == '*')
                afCur[j] = afPrev[j] || afCur[j - 1];
            else
                afCur[j] = afPrev[j - 1] && (ch == '?' || ch == strString[j - 1]);
        }
        afPrev.swap(afCur);
    }
    return afPrev[cS] != 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    size_t const cchPatLimit = In.byte();
    size_t const cchStrLimit = In.byte();
    std::string const strPattern = In.str(512);
    std::string const strString  = In.str(1024);
    FuzzCStr Pattern(strPattern);
    FuzzCStr String(strString);

    FUZZ_CHECK(RTStrSimplePatternMatch(Pattern.get(), String.get()) == fuzzModelMatch(strPattern, strString));

    /* Limits below the lengths cut the texts; 0xff means no limit. */
    size_t const cchPat = cchPatLimit == 0xff ? RTSTR_MAX : cchPatLimit;
    size_t const cchStr = cchStrLimit == 0xff ? RTSTR_MAX : cchStrLimit;
    std::string const strPatCut = strPattern.substr(0, RT_MIN(cchPat, strPattern.size()));
    std::string const strStrCut = strString.substr(0, RT_MIN(cchStr, strString.size()));
    FUZZ_CHECK(   RTStrSimplePatternNMatch(Pattern.get(), cchPat, String.get(), cchStr)
               == fuzzModelMatch(strPatCut, strStrCut));

    /* The pattern as a bar-separated list within the same limit. */
    size_t offExpected = RTSTR_MAX;
    size_t off = 0;
    while (off < strPatCut.size())
    {
        size_t const offBar = strPatCut.find('|', off);
        size_t const cchThis = (offBar == std::string::npos ? strPatCut.size() : offBar) - off;
        if (fuzzModelMatch(strPatCut.substr(off, cchThis), strStrCut))
        {
            offExpected = off;
            break;
        }
        off += cchThis + 1;
    }
    size_t offMatch = 0;
    bool const fMatch = RTStrSimplePatternMultiMatch(Pattern.get(), cchPat, String.get(), cchStr, &offMatch);
    FUZZ_CHECK(fMatch == (offExpected != RTSTR_MAX));
    FUZZ_CHECK(offMatch == offExpected);
    return 0;
}
