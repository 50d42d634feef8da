/*
 * Checksum tests: the check values over "123456789", empty input, values
 * computed by Python (zlib for Adler-32 and CRC-32, bit-by-bit reference
 * loops for CRC-32C and CRC-64) over a pattern at every start offset and
 * memory alignment with two Process calls split at every position,
 * 100,000 bytes of 0xFF, and a CRC-32 over more than 4 GiB of an anonymous
 * zero mapping.
 */
#include <gtest/gtest.h>

#include <nelk/crc.h>

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Checks four checksums against three independent sources: fixed check values, a Python program
// and zlib. pythonValues writes g_szPython to a temporary script, runs it and returns one named
// row per printed line, and pattern must build the same bytes as that script or every row is
// meaningless. expectAll compares the one-call functions with a row, while the split test chains
// Start, two Process calls and Finish over the same bytes. The last test leaves Python out and
// compares with zlib, because its input is longer than a 32-bit length can express.
TEST(Checksum, CheckValuesAndEmptyInput)
{
    // The array holds ten bytes; the length 9 passed below leaves out the terminating zero.
    const char sz[] = "123456789";
    EXPECT_EQ(RTCrcAdler32(sz, 9), UINT32_C(0x091E01DE));
    EXPECT_EQ(RTCrc32(sz, 9), UINT32_C(0xCBF43926));
    EXPECT_EQ(RTCrc32C(sz, 9), UINT32_C(0xE3069283));
    EXPECT_EQ(RTCrc64(sz, 9), UINT64_C(0x46A5A9388A5BEFFE));

    // Adler-32 starts its low sum at 1 and its high sum at 0, so no input gives 1 rather than 0.
    EXPECT_EQ(RTCrcAdler32(sz, 0), 1U);
    EXPECT_EQ(RTCrc32(sz, 0), 0U);
    EXPECT_EQ(RTCrc32C(sz, 0), 0U);
    EXPECT_EQ(RTCrc64(sz, 0), 0U);
    // Only the finished value is checked for CRC-32C, so its running start value is not tied to 0
    // as the CRC-32 and CRC-64 ones are.
    EXPECT_EQ(RTCrc32CFinish(RTCrc32CStart()), 0U);
    EXPECT_EQ(RTCrc32Start(), 0U);
    EXPECT_EQ(RTCrc64Start(), 0U);
    EXPECT_EQ(RTCrcAdler32Start(), 1U);
    EXPECT_EQ(RTCrcAdler32Finish(0x1234U), 0x1234U);
    EXPECT_EQ(RTCrc32Finish(0x1234U), 0x1234U);
    EXPECT_EQ(RTCrc64Finish(0x1234U), 0x1234U);
    /* A size of 0 returns the value unchanged. */
    EXPECT_EQ(RTCrc32CProcess(0xabcdef01U, NULL, 0), 0xabcdef01U);
    EXPECT_EQ(RTCrc64Process(77, NULL, 0), 77U);
    EXPECT_EQ(RTCrcAdler32Process(0x10001U, NULL, 0), 0x10001U);
    EXPECT_EQ(RTCrc32Process(5, NULL, 0), 5U);
}

/** The pattern both sides use: byte i is (i * 167 + 13) mod 256. */
std::vector<uint8_t> pattern(size_t cb)
{
    // 167 is odd, so the pattern runs through all 256 byte values before it repeats: 13, 180, 91
    // and so on. The cast keeps the low eight bits, which matches the & 0xff in the script.
    std::vector<uint8_t> ab(cb);
    for (size_t i = 0; i < cb; i++)
        ab[i] = (uint8_t)(i * 167 + 13);
    return ab;
}

// A raw string, so that \xff and the line breaks reach Python unchanged. The polynomial is
// reversed as a string of binary digits padded to the full width: 0x1B in 64 bits becomes
// 0xD800000000000000.
const char g_szPython[] = R"PY(
import zlib

def reflected_crc(data, poly, width, init, xorout):
    # Bit-by-bit reference: poly given most significant term first.
    rpoly = int(format(poly, '0%db' % width)[::-1], 2)
    crc = init
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ rpoly if crc & 1 else crc >> 1
    return crc ^ xorout

def line(name, data):
    print(name, '%08x' % zlib.adler32(data), '%08x' % zlib.crc32(data),
          '%08x' % reflected_crc(data, 0x1EDC6F41, 32, 0xFFFFFFFF, 0xFFFFFFFF),
          '%016x' % reflected_crc(data, 0x1B, 64, 0, 0))

pattern = bytes((i * 167 + 13) & 0xff for i in range(300))
for off in range(4):
    line('off%d' % off, pattern[off:])
line('ff', b'\xff' * 100000)
)PY";

// The field order is the order of the printed columns, because pythonValues fills the struct by
// position.
struct Expected
{
    uint32_t uAdler, uCrc32, uCrc32C;
    uint64_t uCrc64;
};

/** Runs the Python program and reads name -> values. */
std::vector<std::pair<std::string, Expected>> pythonValues()
{
    std::vector<std::pair<std::string, Expected>> values;
    // mkdtemp replaces the X characters in place, so this has to be a writable array, and the
    // script path can only be built after the call.
    char szDir[] = "/tmp/kivort-crc-XXXXXX";
    if (!mkdtemp(szDir))
        return values;
    std::string const strScript = std::string(szDir) + "/crc.py";
    FILE *pFile = std::fopen(strScript.c_str(), "w");
    if (pFile)
    {
        std::fputs(g_szPython, pFile);
        // Closing flushes the text to disk; Python must not be started before that.
        std::fclose(pFile);
        if (FILE *pPipe = popen(("python3 " + strScript).c_str(), "r"))
        {
            // 31 characters from %31s plus the terminating zero.
            char szName[32];
            unsigned uA, uC, uC32C;
            unsigned long long u64;
            // Stops at the end of the output or at the first line without all five fields, so a
            // failing script yields too few rows instead of wrong ones.
            while (std::fscanf(pPipe, "%31s %x %x %x %llx", szName, &uA, &uC, &uC32C, &u64) == 5)
                values.push_back({szName, Expected{uA, uC, uC32C, (uint64_t)u64}});
            pclose(pPipe);
        }
    }
    // The script has to go first, since rmdir only removes an empty directory.
    unlink(strScript.c_str());
    rmdir(szDir);
    return values;
}

void expectAll(const uint8_t *pb, size_t cb, const Expected &e, const std::string &strWhat)
{
    SCOPED_TRACE(strWhat);
    EXPECT_EQ(RTCrcAdler32(pb, cb), e.uAdler);
    EXPECT_EQ(RTCrc32(pb, cb), e.uCrc32);
    EXPECT_EQ(RTCrc32C(pb, cb), e.uCrc32C);
    EXPECT_EQ(RTCrc64(pb, cb), e.uCrc64);
}

TEST(Checksum, MatchPythonAtEveryOffsetAndSplit)
{
    std::vector<std::pair<std::string, Expected>> values = pythonValues();
    // Must be an ASSERT: the code below indexes rows 0 to 4.
    ASSERT_EQ(values.size(), 5U) << "python3 gave no values";
    std::vector<uint8_t> const abPattern = pattern(300);

    /* A buffer whose start is 16-byte aligned, so that memory offset k is k mod 4 past a boundary. */
    alignas(16) static uint8_t s_abBuf[400];
    for (unsigned off = 0; off < 4; off++)
    {
        ASSERT_EQ(values[off].first, "off" + std::to_string(off));
        Expected const &e = values[off].second;
        size_t const    cb = abPattern.size() - off;
        for (unsigned offMem = 0; offMem < 4; offMem++)
        {
            // The largest end is 3 + 300 = 303, well inside the 400 bytes.
            uint8_t *pb = &s_abBuf[offMem];
            std::memcpy(pb, &abPattern[off], cb);
            expectAll(pb, cb, e, "offset " + std::to_string(off) + " at address offset " + std::to_string(offMem));
            for (size_t iSplit = 0; iSplit <= cb; iSplit++)
            {
                SCOPED_TRACE("split at " + std::to_string(iSplit));
                // The inner call takes the first iSplit bytes and its running value feeds the
                // outer one. At iSplit 0 and cb one of the two calls gets no bytes.
                EXPECT_EQ(RTCrcAdler32Finish(RTCrcAdler32Process(RTCrcAdler32Process(RTCrcAdler32Start(), pb, iSplit),
                                                                 pb + iSplit, cb - iSplit)), e.uAdler);
                EXPECT_EQ(RTCrc32Finish(RTCrc32Process(RTCrc32Process(RTCrc32Start(), pb, iSplit), pb + iSplit, cb - iSplit)),
                          e.uCrc32);
                EXPECT_EQ(RTCrc32CFinish(RTCrc32CProcess(RTCrc32CProcess(RTCrc32CStart(), pb, iSplit),
                                                         pb + iSplit, cb - iSplit)), e.uCrc32C);
                EXPECT_EQ(RTCrc64Finish(RTCrc64Process(RTCrc64Process(RTCrc64Start(), pb, iSplit), pb + iSplit, cb - iSplit)),
                          e.uCrc64);
                // EXPECT does not stop the test, so without this return one broken function could
                // report at each of the several thousand splits.
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    }

    ASSERT_EQ(values[4].first, "ff");
    // 0xFF is the largest byte, so the Adler-32 sums grow as fast as they can and a late modulo
    // reduction would show.
    std::vector<uint8_t> const abFF(100000, 0xff);
    expectAll(abFF.data(), abFF.size(), values[4].second, "100000 bytes of 0xff");
    std::vector<uint8_t> abFFOdd(abFF.size() + 1, 0xff);
    expectAll(abFFOdd.data() + 1, abFF.size(), values[4].second, "100000 bytes of 0xff, odd address");
}

TEST(Checksum, Crc32OverMoreThanFourGiB)
{
    /* An anonymous mapping reads as zeros without using memory; a few marked bytes around the 4 GiB piece edge. */
    size_t const cb = (size_t)4 * 1024 * 1024 * 1024 + 16;
    void *pv = mmap(NULL, cb, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pv, MAP_FAILED);
    uint8_t *pb = static_cast<uint8_t *>(pv);
    // The marks differ in value and sit at both ends and around index 4294967295. The size_t cast
    // below is needed because UINT32_MAX + 1 in 32 bits would wrap to index 0.
    pb[0] = 1;
    pb[UINT32_MAX - 1] = 2;
    pb[UINT32_MAX] = 3;
    pb[(size_t)UINT32_MAX + 1] = 4;
    pb[cb - 1] = 5;

    /* The reference: zlib itself in 1 MiB pieces. */
    uLong uExpected = crc32(0, NULL, 0);
    // 4096 full pieces and a last one of 16 bytes; zlib takes the length as uInt, which could not
    // hold cb.
    for (size_t off = 0; off < cb; off += 1024 * 1024)
        uExpected = crc32(uExpected, pb + off, (uInt)std::min<size_t>(1024 * 1024, cb - off));

    EXPECT_EQ(RTCrc32(pb, cb), (uint32_t)uExpected);
    // After 16 bytes exactly 4 GiB remain, a length whose low 32 bits are all zero, so a truncated
    // length would process nothing.
    uint32_t uSplit = RTCrc32Process(RTCrc32Start(), pb, 16);
    uSplit = RTCrc32Process(uSplit, pb + 16, cb - 16);
    EXPECT_EQ(uSplit, (uint32_t)uExpected);
    munmap(pv, cb);
}

} /* anonymous namespace */
