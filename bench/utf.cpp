/*
 * Benchmarks of the UTF-8 area against glibc, in one run:
 *  - UTF-8 validation: RTStrValidateEncodingEx against iconv UTF-8 -> UTF-8
 *    (glibc has no validate-only call; iconv validates while it copies).
 *  - UTF-8 -> UTF-16: RTStrToUtf16Ex into a caller buffer against iconv
 *    UTF-8 -> UTF-16LE into a buffer of the same size.
 *  - RTStrICmp against strcasecmp on ASCII strings that differ only in case.
 * Each on 64 KiB of ASCII text and of mixed multilingual text (Latin with
 * accents, Greek, Cyrillic, CJK, emoji).
 */
#include <benchmark/benchmark.h>

#include <nelk/err.h>
#include <nelk/strbase.h>
#include <nelk/uni.h>
#include <nelk/utf8.h>

#include <iconv.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

/** About 64 KiB of text built from a repeated sample. */
std::string makeText(bool fMixed)
{
    static const char s_szAscii[] = "The quick brown fox jumps over the lazy dog; 0123456789 times. ";
    static const char s_szMixed[] =
        "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, "                          /* German */
        "\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1 "   /* Greek */
        "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 "                 /* Russian */
        "\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xb8\x96\xe7\x95\x8c "                 /* Chinese */
        "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf "     /* Japanese */
        "\xf0\x9f\x98\x80\xf0\x9f\x9a\x80 ok. ";                             /* emoji */
    const char *pszSample = fMixed ? s_szMixed : s_szAscii;
    std::string str;
    while (str.size() < 65536)
        str += pszSample;
    return str;
}

const std::string &text(int64_t iKind)
{
    static const std::string s_strAscii = makeText(false);
    static const std::string s_strMixed = makeText(true);
    return iKind ? s_strMixed : s_strAscii;
}

void setLabel(benchmark::State &State)
{
    State.SetLabel(State.range(0) ? "mixed" : "ascii");
}

void benchRtValidate(benchmark::State &State)
{
    const std::string &str = text(State.range(0));
    for (auto _ : State)
    {
        int rc = RTStrValidateEncodingEx(str.data(), str.size(), 0);
        benchmark::DoNotOptimize(rc);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(str.size()));
    setLabel(State);
}

/** Runs one iconv conversion of the whole text into a buffer. */
size_t iconvOnce(iconv_t hIconv, const std::string &str, std::vector<char> &abOut)
{
    iconv(hIconv, nullptr, nullptr, nullptr, nullptr);
    char  *pchIn = const_cast<char *>(str.data());
    size_t cbIn = str.size();
    char  *pchOut = abOut.data();
    size_t cbOut = abOut.size();
    return iconv(hIconv, &pchIn, &cbIn, &pchOut, &cbOut);
}

void benchIconvValidate(benchmark::State &State)
{
    const std::string &str = text(State.range(0));
    iconv_t hIconv = iconv_open("UTF-8", "UTF-8");
    std::vector<char> abOut(str.size() + 16);
    for (auto _ : State)
    {
        size_t rc = iconvOnce(hIconv, str, abOut);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(abOut.data());
    }
    iconv_close(hIconv);
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(str.size()));
    setLabel(State);
}

void benchRtToUtf16(benchmark::State &State)
{
    const std::string &str = text(State.range(0));
    std::vector<RTUTF16> awcOut(str.size() + 1);
    for (auto _ : State)
    {
        PRTUTF16 pwsz = awcOut.data();
        size_t cwc = 0;
        int rc = RTStrToUtf16Ex(str.data(), str.size(), &pwsz, awcOut.size(), &cwc);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(awcOut.data());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(str.size()));
    setLabel(State);
}

void benchIconvToUtf16(benchmark::State &State)
{
    const std::string &str = text(State.range(0));
    iconv_t hIconv = iconv_open("UTF-16LE", "UTF-8");
    std::vector<char> abOut((str.size() + 1) * sizeof(RTUTF16));
    for (auto _ : State)
    {
        size_t rc = iconvOnce(hIconv, str, abOut);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(abOut.data());
    }
    iconv_close(hIconv);
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(str.size()));
    setLabel(State);
}

/** Two ASCII strings equal but for case. */
struct ICMPPAIR
{
    std::string str1;
    std::string str2;
    explicit ICMPPAIR(size_t cch)
    {
        const std::string &strText = text(0);
        str1 = strText.substr(0, cch);
        str2 = str1;
        for (char &ch : str2)
            if (ch >= 'a' && ch <= 'z')
                ch = static_cast<char>(ch - 'a' + 'A');
    }
};

void benchRtICmp(benchmark::State &State)
{
    ICMPPAIR Pair(static_cast<size_t>(State.range(0)));
    for (auto _ : State)
    {
        int iDiff = RTStrICmp(Pair.str1.c_str(), Pair.str2.c_str());
        benchmark::DoNotOptimize(iDiff);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * State.range(0));
}

void benchStrCaseCmp(benchmark::State &State)
{
    ICMPPAIR Pair(static_cast<size_t>(State.range(0)));
    for (auto _ : State)
    {
        int iDiff = strcasecmp(Pair.str1.c_str(), Pair.str2.c_str());
        benchmark::DoNotOptimize(iDiff);
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * State.range(0));
}

} /* anonymous namespace */

BENCHMARK(benchRtValidate)->Arg(0)->Arg(1);
BENCHMARK(benchIconvValidate)->Arg(0)->Arg(1);
BENCHMARK(benchRtToUtf16)->Arg(0)->Arg(1);
BENCHMARK(benchIconvToUtf16)->Arg(0)->Arg(1);
BENCHMARK(benchRtICmp)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(benchStrCaseCmp)->Arg(16)->Arg(256)->Arg(4096);

BENCHMARK_MAIN();
