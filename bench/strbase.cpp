/*
 * Benchmarks of the byte string area against well-known alternatives, in one
 * run:
 *  - RTBase64Encode / RTBase64Decode against OpenSSL's EVP_EncodeBlock /
 *    EVP_DecodeBlock on the same data (64 B, 4 KiB, 1 MiB), and the encoder
 *    against OpenSSL's streaming EVP_EncodeUpdate, which breaks lines too.  RTBase64Encode
 *    writes CR LF after every 64 characters, so its output is about 3% longer
 *    than EVP_EncodeBlock's single line; the decoders are each fed their own
 *    encoder's text (RTBase64Decode skips the line breaks).
 *  - RTStrHash1 against a plain FNV-1a loop over the same strings.
 */
#include <benchmark/benchmark.h>

#include <nelk/base64.h>
#include <nelk/strbase.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// A linear congruential generator with a fixed seed, so each benchmark of a given size gets the
// same bytes in every run. Unsigned overflow wraps modulo 2^32, as the generator needs.
std::vector<uint8_t> makeData(size_t cb)
{
    std::vector<uint8_t> abData(cb);
    uint32_t uSeed = 0x12345678;
    for (uint8_t &b : abData)
    {
        uSeed = uSeed * 1103515245 + 12345;
        // Uses bits 16 to 23, because the lowest bits of such a generator repeat after very short
        // periods.
        b = static_cast<uint8_t>(uSeed >> 16);
    }
    return abData;
}

void benchRtEncode(benchmark::State &State)
{
    size_t const cb = static_cast<size_t>(State.range(0));
    std::vector<uint8_t> abData = makeData(cb);
    // One more than the encoded length, for the terminating zero.
    std::vector<char>    achBuf(RTBase64EncodedLength(cb) + 1);
    for (auto _ : State)
    {
        size_t cch = 0;
        int rc = RTBase64Encode(abData.data(), cb, achBuf.data(), achBuf.size(), &cch);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(achBuf.data());
    }
    // Counts the raw bytes and not the Base64 text, so the rates stay comparable although the
    // encoders write texts of different length.
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(cb));
}

void benchOsslEncode(benchmark::State &State)
{
    size_t const cb = static_cast<size_t>(State.range(0));
    std::vector<uint8_t> abData = makeData(cb);
    // Four characters for each started group of three bytes, plus the terminator that
    // EVP_EncodeBlock writes. For 64 bytes that is 66 / 3 * 4 + 1 = 89.
    std::vector<uint8_t> abBuf((cb + 2) / 3 * 4 + 1);
    for (auto _ : State)
    {
        int cch = EVP_EncodeBlock(abBuf.data(), abData.data(), static_cast<int>(cb));
        benchmark::DoNotOptimize(cch);
        benchmark::DoNotOptimize(abBuf.data());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(cb));
}

/** OpenSSL's streaming encoder, which breaks lines (64 characters and LF) as ours does. */
void benchOsslEncodeUpdate(benchmark::State &State)
{
    size_t const cb = static_cast<size_t>(State.range(0));
    std::vector<uint8_t> abData = makeData(cb);
    // Each 48 input bytes become 64 characters and a line feed, 65 in all. The 200 extra bytes
    // hold the last partial line and the terminator: 4096 bytes fill 85 lines, or 5525 characters,
    // and the 16 bytes left over need 24 more, plus a line feed and a zero.
    std::vector<uint8_t> abBuf(cb / 48 * 65 + 200);
    EVP_ENCODE_CTX *pCtx = EVP_ENCODE_CTX_new();
    for (auto _ : State)
    {
        int cchOut = 0, cchFinal = 0;
        // The context is allocated once but must be initialised on each pass, as the final call
        // ends an encoding.
        EVP_EncodeInit(pCtx);
        EVP_EncodeUpdate(pCtx, abBuf.data(), &cchOut, abData.data(), static_cast<int>(cb));
        // Update writes only complete lines and holds the rest back, so the final part goes right
        // after them. With 64 bytes, Update writes 65 characters and Final the last 16 bytes as 24
        // characters and a line feed.
        EVP_EncodeFinal(pCtx, abBuf.data() + cchOut, &cchFinal);
        benchmark::DoNotOptimize(cchFinal);
        benchmark::DoNotOptimize(abBuf.data());
    }
    EVP_ENCODE_CTX_free(pCtx);
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(cb));
}

void benchRtDecode(benchmark::State &State)
{
    size_t const cb = static_cast<size_t>(State.range(0));
    std::vector<uint8_t> abData = makeData(cb);
    std::vector<char>    achText(RTBase64EncodedLength(cb) + 1);
    // The text is made once before the loop. Its length isn't asked for, as the decoder is given
    // only the zero-terminated string.
    RTBase64Encode(abData.data(), cb, achText.data(), achText.size(), nullptr);
    std::vector<uint8_t> abOut(cb);
    for (auto _ : State)
    {
        size_t cbActual = 0;
        int rc = RTBase64Decode(achText.data(), abOut.data(), abOut.size(), &cbActual, nullptr);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(abOut.data());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(cb));
}

void benchOsslDecode(benchmark::State &State)
{
    size_t const cb = static_cast<size_t>(State.range(0));
    std::vector<uint8_t> abData = makeData(cb);
    std::vector<uint8_t> abText((cb + 2) / 3 * 4 + 1);
    int const cchText = EVP_EncodeBlock(abText.data(), abData.data(), static_cast<int>(cb));
    // EVP_DecodeBlock writes three bytes for every four characters and turns padding into zero
    // bytes. The 88 characters for 64 bytes thus decode to 66, so a buffer of the original size
    // would be overrun.
    std::vector<uint8_t> abOut(static_cast<size_t>(cchText) / 4 * 3);
    for (auto _ : State)
    {
        int cbOut = EVP_DecodeBlock(abOut.data(), abText.data(), cchText);
        benchmark::DoNotOptimize(cbOut);
        benchmark::DoNotOptimize(abOut.data());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(cb));
}

/** Strings of typical identifier and path lengths. */
std::vector<std::string> makeStrings()
{
    std::vector<std::string> vecStrings;
    for (unsigned i = 0; i < 1024; i++)
    {
        std::string str = "/usr/lib/module" + std::to_string(i * 7919u);
        // Adds 0 to 47 letters, so the lengths run from 16 characters, at i = 0, to 69. For i = 1
        // the result is "/usr/lib/module7919b". Nothing is random, so both hash benchmarks get the
        // same strings.
        str.append(i % 48, static_cast<char>('a' + i % 26));
        vecStrings.push_back(str);
    }
    return vecStrings;
}

// The reference hash: XOR with the byte first, then multiply, wrapping modulo 2^32. An empty
// string returns the start value 0x811c9dc5.
uint32_t fnv1a(const char *psz)
{
    uint32_t uHash = UINT32_C(0x811c9dc5);
    // Reads the bytes as unsigned, since a negative char would be sign-extended and change the
    // upper bits of the hash.
    for (const unsigned char *pb = reinterpret_cast<const unsigned char *>(psz); *pb; pb++)
        uHash = (uHash ^ *pb) * UINT32_C(0x01000193);
    return uHash;
}

void benchRtHash1(benchmark::State &State)
{
    std::vector<std::string> vecStrings = makeStrings();
    // Sums the lengths without the terminators before timing starts, for the throughput figure.
    size_t cbTotal = 0;
    for (const std::string &str : vecStrings)
        cbTotal += str.size();
    // One iteration hashes all 1024 strings, so the reported time is for the whole set and not for
    // one string.
    for (auto _ : State)
        for (const std::string &str : vecStrings)
            benchmark::DoNotOptimize(RTStrHash1(str.c_str()));
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(cbTotal));
}

void benchFnv1a(benchmark::State &State)
{
    std::vector<std::string> vecStrings = makeStrings();
    size_t cbTotal = 0;
    for (const std::string &str : vecStrings)
        cbTotal += str.size();
    for (auto _ : State)
        for (const std::string &str : vecStrings)
            benchmark::DoNotOptimize(fnv1a(str.c_str()));
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(cbTotal));
}

} /* namespace */

// The argument reaches the function as State.range(0). All three sizes leave a remainder of 1 when
// divided by 3, so each encoded text ends in two padding characters.
BENCHMARK(benchRtEncode)->Name("Base64Encode/RT")->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(benchOsslEncode)->Name("Base64Encode/OpenSSL")->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(benchOsslEncodeUpdate)->Name("Base64Encode/OpenSSL-EncodeUpdate")->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(benchRtDecode)->Name("Base64Decode/RT")->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(benchOsslDecode)->Name("Base64Decode/OpenSSL")->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(benchRtHash1)->Name("StrHash/RTStrHash1");
BENCHMARK(benchFnv1a)->Name("StrHash/FNV-1a");

BENCHMARK_MAIN();
