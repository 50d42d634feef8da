/*
 * Benchmarks of the checksums, hash functions and big numbers against the
 * well-known alternatives, in one run:
 *  - RTSha256, RTSha512, RTSha1 and RTMd5 at 64 B, 1 KiB and 1 MiB against
 *    OpenSSL's EVP_Digest with the same algorithm;
 *  - RTCrc32 over 1 MiB against zlib's crc32, RTCrcAdler32 against zlib's
 *    adler32, RTCrc32C against a plain byte-wise table loop and the SSE4.2
 *    crc32 instruction, RTCrc64 against a plain byte-wise table loop;
 *  - RTBigNumModExp with a 2048-bit modulus, with e = 65537 and with a
 *    2048-bit exponent, against OpenSSL's BN_mod_exp;
 *  - RTBigNumMultiply and RTBigNumDivide at 1024, 2048 and 4096 bits against
 *    BN_mul and BN_div.
 * Benchmark names pair up as Ours/... and Theirs/... with the same argument.
 */
#include <benchmark/benchmark.h>

#include <nelk/bignum.h>
#include <nelk/crc.h>
#include <nelk/md5.h>
#include <nelk/sha.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <nmmintrin.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace {

/** 1 MiB of pseudo-random bytes, the input of every hash and checksum benchmark. */
const std::vector<uint8_t> &benchData()
{
    // The lambda runs once, on the first call. Later callers share the same unchanging buffer.
    static const std::vector<uint8_t> s_ab = []() {
        std::vector<uint8_t> ab(1024 * 1024);
        std::mt19937_64 Rng(4112);
        // Each byte is the low byte of its own 64-bit draw, and the fixed seed makes the data the
        // same on every run.
        for (auto &b : ab)
            b = (uint8_t)Rng();
        return ab;
    }();
    return s_ab;
}

/*
 * Hashes.
 */

template<size_t a_cbHash, void (*a_pfnHash)(const void *, size_t, uint8_t *)>
void benchOurHash(benchmark::State &state)
{
    const uint8_t *pb = benchData().data();
    // Must not exceed the 1 MiB of benchData, which the largest registered size uses in full.
    size_t const   cb = (size_t)state.range(0);
    uint8_t abHash[a_cbHash];
    for (auto _ : state)
    {
        a_pfnHash(pb, cb, abHash);
        benchmark::DoNotOptimize(abHash);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)cb);
}

// Takes the getter as a template argument, so one body serves all four algorithms.
template<const EVP_MD *(*a_pfnMd)()>
void benchEvpDigest(benchmark::State &state)
{
    const uint8_t *pb = benchData().data();
    size_t const   cb = (size_t)state.range(0);
    // Large enough for any digest OpenSSL offers, so the buffer need not depend on the algorithm.
    uint8_t abHash[EVP_MAX_MD_SIZE];
    unsigned cbHash;
    // Fetched once outside the loop, so the time covers the digest call alone.
    const EVP_MD *pMd = a_pfnMd();
    for (auto _ : state)
    {
        EVP_Digest(pb, cb, abHash, &cbHash, pMd, NULL);
        benchmark::DoNotOptimize(abHash);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)cb);
}

// These wrappers give the four functions the exact signature that benchOurHash takes as a template
// argument, where parameter types are not converted.
void ourSha256(const void *pv, size_t cb, uint8_t *pab) { RTSha256(pv, cb, pab); }
void ourSha512(const void *pv, size_t cb, uint8_t *pab) { RTSha512(pv, cb, pab); }
void ourSha1(const void *pv, size_t cb, uint8_t *pab) { RTSha1(pv, cb, pab); }
void ourMd5(const void *pv, size_t cb, uint8_t *pab) { RTMd5(pv, cb, pab); }

// Expands to a chain of calls on the registered benchmark, which is why it follows Name without a
// dot or arrow.
#define HASH_SIZES ->Arg(64)->Arg(1024)->Arg(1024 * 1024)
BENCHMARK(benchOurHash<RTSHA256_HASH_SIZE, ourSha256>)->Name("Ours/RTSha256") HASH_SIZES;
BENCHMARK(benchEvpDigest<EVP_sha256>)->Name("Theirs/EVP_Digest-sha256") HASH_SIZES;
BENCHMARK(benchOurHash<RTSHA512_HASH_SIZE, ourSha512>)->Name("Ours/RTSha512") HASH_SIZES;
BENCHMARK(benchEvpDigest<EVP_sha512>)->Name("Theirs/EVP_Digest-sha512") HASH_SIZES;
BENCHMARK(benchOurHash<RTSHA1_HASH_SIZE, ourSha1>)->Name("Ours/RTSha1") HASH_SIZES;
BENCHMARK(benchEvpDigest<EVP_sha1>)->Name("Theirs/EVP_Digest-sha1") HASH_SIZES;
BENCHMARK(benchOurHash<RTMD5_HASH_SIZE, ourMd5>)->Name("Ours/RTMd5") HASH_SIZES;
BENCHMARK(benchEvpDigest<EVP_md5>)->Name("Theirs/EVP_Digest-md5") HASH_SIZES;

/*
 * Checksums.
 */

template<typename T, T (*a_pfnSum)(const void *, size_t)>
void benchSum(benchmark::State &state)
{
    // Always sums the full 1 MiB, so these benchmarks take no size argument.
    const std::vector<uint8_t> &ab = benchData();
    for (auto _ : state)
        benchmark::DoNotOptimize(a_pfnSum(ab.data(), ab.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)ab.size());
}

// Zero is zlib's starting value for a CRC. The cast to uInt loses nothing at 1 MiB.
uint32_t zlibCrc32(const void *pv, size_t cb) { return (uint32_t)crc32(0, (const Bytef *)pv, (uInt)cb); }
// Adler-32 starts from 1, not from 0.
uint32_t zlibAdler32(const void *pv, size_t cb) { return (uint32_t)adler32(1, (const Bytef *)pv, (uInt)cb); }

/** The plain byte-wise table loops the CRC-32C and CRC-64 are measured against. */
template<typename T>
std::array<T, 256> plainTable(T uReflectedPoly)
{
    std::array<T, 256> a{};
    for (unsigned i = 0; i < 256; i++)
    {
        T u = (T)i;
        // Handles one bit per round, lowest bit first. Index 128 is shifted down to 1 in seven
        // rounds, and the eighth turns it into the polynomial itself, so entry 128 equals
        // uReflectedPoly; entry 0 stays 0.
        for (int k = 0; k < 8; k++)
            u = (u & 1) ? (T)((u >> 1) ^ uReflectedPoly) : (T)(u >> 1);
        a[i] = u;
    }
    return a;
}

uint32_t plainCrc32C(const void *pv, size_t cb)
{
    // The Castagnoli polynomial in bit-reversed form, as the table works from the lowest bit. The
    // table is built on the first call only.
    static const std::array<uint32_t, 256> s_a = plainTable<uint32_t>(0x82F63B78);
    const uint8_t *pb = (const uint8_t *)pv;
    uint32_t u = UINT32_MAX;
    // The low byte of the state, mixed with the next input byte, selects an entry, and the other
    // bits move down by eight. With no input the start value is merely inverted, giving 0.
    while (cb--)
        u = s_a[(u ^ *pb++) & 0xff] ^ (u >> 8);
    return ~u;
}

// Unlike the CRC-32C it starts at 0 and is not inverted at the end, so empty input gives 0 and
// leading zero bytes do not change the state.
uint64_t plainCrc64(const void *pv, size_t cb)
{
    static const std::array<uint64_t, 256> s_a = plainTable<uint64_t>(UINT64_C(0xD800000000000000));
    const uint8_t *pb = (const uint8_t *)pv;
    uint64_t u = 0;
    while (cb--)
        u = s_a[(u ^ *pb++) & 0xff] ^ (u >> 8);
    return u;
}

// The attribute enables the instructions for this function alone, so the rest of the file builds
// without them. The CPU running it must support SSE4.2.
__attribute__((target("sse4.2"))) uint32_t sse42Crc32C(const void *pv, size_t cb)
{
    const uint8_t *pb = (const uint8_t *)pv;
    // The 8-byte instruction takes and returns a 64-bit value, but the CRC occupies only the lower
    // half.
    uint64_t u = UINT32_MAX;
    for (; cb >= 8; cb -= 8, pb += 8)
    {
        uint64_t u64;
        // Copying with memcpy allows any alignment of the input and breaks no aliasing rule;
        // compilers turn it into a single load.
        std::memcpy(&u64, pb, 8);
        u = _mm_crc32_u64(u, u64);
    }
    uint32_t u32 = (uint32_t)u;
    // Takes the last 0 to 7 bytes. For 1 MiB there are none, as 131,072 steps of 8 bytes cover it
    // all.
    while (cb--)
        u32 = _mm_crc32_u8(u32, *pb++);
    return ~u32;
}

BENCHMARK(benchSum<uint32_t, RTCrc32>)->Name("Ours/RTCrc32");
BENCHMARK(benchSum<uint32_t, zlibCrc32>)->Name("Theirs/zlib-crc32");
BENCHMARK(benchSum<uint32_t, RTCrc32C>)->Name("Ours/RTCrc32C");
BENCHMARK(benchSum<uint32_t, plainCrc32C>)->Name("Theirs/plain-table-crc32c");
BENCHMARK(benchSum<uint32_t, sse42Crc32C>)->Name("Theirs/sse42-crc32c");
BENCHMARK(benchSum<uint64_t, RTCrc64>)->Name("Ours/RTCrc64");
BENCHMARK(benchSum<uint64_t, plainCrc64>)->Name("Theirs/plain-table-crc64");
BENCHMARK(benchSum<uint32_t, RTCrcAdler32>)->Name("Ours/RTCrcAdler32");
BENCHMARK(benchSum<uint32_t, zlibAdler32>)->Name("Theirs/zlib-adler32");

/*
 * Big numbers: the same random operands for both sides.
 */

std::vector<uint8_t> randomBytes(size_t cb, uint64_t uSeed, bool fTopBit, bool fOdd)
{
    std::vector<uint8_t> ab(cb);
    // The seed alone fixes the bytes, so the two sides of a pair get equal operands although each
    // builds its own.
    std::mt19937_64 Rng(uSeed);
    for (auto &b : ab)
        b = (uint8_t)Rng();
    // The bytes are read as big-endian, so the first one is the most significant. With its top bit
    // set the number has exactly cb * 8 bits.
    if (fTopBit)
        ab[0] |= 0x80;
    // Makes the number odd, which as a modulus is what Montgomery multiplication requires.
    if (fOdd)
        ab[cb - 1] |= 1;
    return ab;
}

/** A pair of equal numbers, ours and OpenSSL's. */
struct BothNums
{
    RTBIGNUM Ours;
    BIGNUM  *pTheirs;
    explicit BothNums(const std::vector<uint8_t> &ab)
    {
        // Read as big-endian and unsigned to match BN_bin2bn, which interprets the bytes that way.
        RTBigNumInit(&Ours, RTBIGNUMINIT_F_ENDIAN_BIG | RTBIGNUMINIT_F_UNSIGNED, ab.data(), ab.size());
        pTheirs = BN_bin2bn(ab.data(), (int)ab.size(), NULL);
    }
    // The object owns both numbers, so a copy of it would release them twice.
    ~BothNums()
    {
        RTBigNumDestroy(&Ours);
        BN_free(pTheirs);
    }
};

/** Operands of a 2048-bit modular power; range(0) is the exponent's bit count (17 means 65537). */
struct ModExpOperands
{
    BothNums Base, Exp, Mod;
    static std::vector<uint8_t> exponent(int64_t cBits)
    {
        // 65537 is 2^16 + 1 and has 17 bits, written as the bytes 01 00 01. Other bit counts are
        // divided by 8 and so should be multiples of it.
        if (cBits == 17)
            return {0x01, 0x00, 0x01};
        return randomBytes((size_t)cBits / 8, 3, true, true);
    }
    // The base has 255 bytes and the modulus 256 with its top bit set, so the base is below 2^2040
    // while the modulus is at least 2^2047. The base is thus always already reduced.
    explicit ModExpOperands(int64_t cExpBits)
        : Base(randomBytes(255, 1, false, false)), Exp(exponent(cExpBits)), Mod(randomBytes(256, 2, true, true))
    { }
};

void ourModExp(benchmark::State &state)
{
    ModExpOperands Ops(state.range(0));
    RTBIGNUM Result;
    // Initialized once and reused as the output of all iterations, like pResult in theirModExp.
    RTBigNumInitZero(&Result, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(RTBigNumModExp(&Result, &Ops.Base.Ours, &Ops.Exp.Ours, &Ops.Mod.Ours));
    RTBigNumDestroy(&Result);
}

void theirModExp(benchmark::State &state)
{
    ModExpOperands Ops(state.range(0));
    BIGNUM *pResult = BN_new();
    // Holds the temporaries of BN_mod_exp. Sharing it between iterations avoids setting it up
    // again for each call.
    BN_CTX *pCtx = BN_CTX_new();
    for (auto _ : state)
        benchmark::DoNotOptimize(BN_mod_exp(pResult, Ops.Base.pTheirs, Ops.Exp.pTheirs, Ops.Mod.pTheirs, pCtx));
    BN_CTX_free(pCtx);
    BN_free(pResult);
}

// The small exponent is the typical public key operation, the full-length one resembles a private
// key operation.
BENCHMARK(ourModExp)->Name("Ours/RTBigNumModExp-2048")->Arg(17)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(theirModExp)->Name("Theirs/BN_mod_exp-2048")->Arg(17)->Arg(2048)->Unit(benchmark::kMicrosecond);

/** Multiplication of two range(0)-bit numbers; division of a 2 x range(0)-bit number by a range(0)-bit one. */
void ourMultiply(benchmark::State &state)
{
    size_t const cb = (size_t)state.range(0) / 8;
    // Fixed seeds, the same as in theirMultiply, so both libraries multiply the same two numbers.
    BothNums A(randomBytes(cb, 5, true, false)), B(randomBytes(cb, 6, true, false));
    RTBIGNUM Result;
    RTBigNumInitZero(&Result, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(RTBigNumMultiply(&Result, &A.Ours, &B.Ours));
    RTBigNumDestroy(&Result);
}

void theirMultiply(benchmark::State &state)
{
    size_t const cb = (size_t)state.range(0) / 8;
    BothNums A(randomBytes(cb, 5, true, false)), B(randomBytes(cb, 6, true, false));
    BIGNUM *pResult = BN_new();
    BN_CTX *pCtx = BN_CTX_new();
    for (auto _ : state)
        benchmark::DoNotOptimize(BN_mul(pResult, A.pTheirs, B.pTheirs, pCtx));
    BN_CTX_free(pCtx);
    BN_free(pResult);
}

void ourDivide(benchmark::State &state)
{
    size_t const cb = (size_t)state.range(0) / 8;
    // Both top bits are set, so the divisor is never zero and the quotient has a predictable
    // length: for 1024, a 2048-bit number divided by a 1024-bit one gives 1024 or 1025 bits.
    BothNums A(randomBytes(cb * 2, 7, true, false)), B(randomBytes(cb, 8, true, false));
    RTBIGNUM Quotient, Remainder;
    RTBigNumInitZero(&Quotient, 0);
    RTBigNumInitZero(&Remainder, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(RTBigNumDivide(&Quotient, &Remainder, &A.Ours, &B.Ours));
    RTBigNumDestroy(&Quotient);
    RTBigNumDestroy(&Remainder);
}

void theirDivide(benchmark::State &state)
{
    size_t const cb = (size_t)state.range(0) / 8;
    BothNums A(randomBytes(cb * 2, 7, true, false)), B(randomBytes(cb, 8, true, false));
    BIGNUM *pQuotient = BN_new(), *pRemainder = BN_new();
    BN_CTX *pCtx = BN_CTX_new();
    // Asks for quotient and remainder in one call, as ourDivide does.
    for (auto _ : state)
        benchmark::DoNotOptimize(BN_div(pQuotient, pRemainder, A.pTheirs, B.pTheirs, pCtx));
    BN_CTX_free(pCtx);
    BN_free(pQuotient);
    BN_free(pRemainder);
}

// Sizes in bits, all multiples of 8 because the benchmarks divide them down to bytes. For the
// division they are the divisor's size.
#define BIGNUM_SIZES ->Arg(1024)->Arg(2048)->Arg(4096)
BENCHMARK(ourMultiply)->Name("Ours/RTBigNumMultiply") BIGNUM_SIZES;
BENCHMARK(theirMultiply)->Name("Theirs/BN_mul") BIGNUM_SIZES;
BENCHMARK(ourDivide)->Name("Ours/RTBigNumDivide") BIGNUM_SIZES;
BENCHMARK(theirDivide)->Name("Theirs/BN_div") BIGNUM_SIZES;

} // namespace

BENCHMARK_MAIN();
