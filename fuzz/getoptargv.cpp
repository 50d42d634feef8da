/*
 * Fuzz target: argument vectors both ways.  Any command line splits in both
 * quoting styles with default or given separators; a split vector joins and
 * splits back to itself; and a vector of valid UTF-8 arguments from the input
 * joins in each style and, quoted, splits back to the same arguments.
 */
#include "fuzz-input.h"

#include <nelk/err.h>
#include <nelk/getopt.h>
#include <nelk/strbase.h>
#include <nelk/utf8.h>

#include <vector>

static bool fuzzSameVector(char **papszA, int cA, char **papszB, int cB)
{
    if (cA != cB)
        return false;
    for (int i = 0; i < cA; i++)
        if (std::strcmp(papszA[i], papszB[i]) != 0)
            return false;
    return papszA[cA] == nullptr && papszB[cB] == nullptr;
}

/** Joins the vector in the style and splits it back; the same vector must come out. */
static void fuzzJoinAndSplit(char **papszArgv, int cArgs, uint32_t fStyle)
{
    char *pszCmdLine = nullptr;
    if (RT_FAILURE(RTGetOptArgvToString(&pszCmdLine, papszArgv, fStyle)))
        return;
    char **papszAgain = nullptr;
    int cAgain = 0;
    FUZZ_CHECK(RT_SUCCESS(RTGetOptArgvFromString(&papszAgain, &cAgain, pszCmdLine, fStyle, nullptr)));
    if (!fuzzSameVector(papszArgv, cArgs, papszAgain, cAgain))
    {
        std::fprintf(stderr, "style %u joined to <%s>\n", (unsigned)fStyle, pszCmdLine);
        FUZZ_CHECK(!"the joined vector splits back to the same arguments");
    }
    RTGetOptArgvFree(papszAgain);
    RTStrFree(pszCmdLine);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t cbData)
{
    FuzzInput In(pbData, cbData);
    uint8_t const  bMode  = In.byte();
    uint32_t const fStyle = bMode & 3;

    if (bMode & 0x80)
    {
        /* Arguments from the input, separated by zero bytes. */
        std::vector<std::string> aStrings;
        while (In.left() && aStrings.size() < 64)
            aStrings.push_back(In.str());
        std::vector<char *> apsz;
        for (auto &str : aStrings)
        {
            if (!RTStrIsValidEncoding(str.c_str()))
                return 0;
            apsz.push_back(str.data());
        }
        apsz.push_back(nullptr);
        char *pszCmdLine = nullptr;
        if (RT_SUCCESS(RTGetOptArgvToString(&pszCmdLine, apsz.data(), fStyle)))
            RTStrFree(pszCmdLine);
        PRTUTF16 pwszCmdLine = nullptr;
        if (RT_SUCCESS(RTGetOptArgvToUtf16String(&pwszCmdLine, apsz.data(), fStyle)))
            RTUtf16Free(pwszCmdLine);
        if (fStyle <= RTGETOPTARGV_CNV_QUOTE_BOURNE_SH)
            fuzzJoinAndSplit(apsz.data(), (int)aStrings.size(), fStyle);
        return 0;
    }

    /* A command line from the input, with the separators it names or the defaults. */
    std::string const strSeps = (bMode & 0x40) ? In.str(8) : std::string();
    std::string const strCmdLine = In.str();
    FuzzCStr CmdLine(strCmdLine);
    FuzzCStr Seps(strSeps);
    char **papszArgv = nullptr;
    int cArgs = 0;
    int const rc = RTGetOptArgvFromString(&papszArgv, &cArgs, CmdLine.get(), fStyle,
                                          (bMode & 0x40) ? Seps.get() : nullptr);
    if (RT_SUCCESS(rc))
    {
        FUZZ_CHECK(cArgs >= 0 && papszArgv && papszArgv[cArgs] == nullptr);
        for (int i = 0; i < cArgs; i++)
            FUZZ_CHECK(RTStrIsValidEncoding(papszArgv[i]));
        if (!(bMode & 0x40))
            fuzzJoinAndSplit(papszArgv, cArgs, fStyle);
        RTGetOptArgvFree(papszArgv);
    }
    return 0;
}
