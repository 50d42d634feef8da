/*
 * Helpers of the zip tests: file and byte-pattern helpers, little-endian
 * field writers, and a small builder of zip archives (stored or raw-deflated
 * members, central directory, optional ZIP64 locator, end record with
 * comment) that tells where each record went, so tests can damage one field.
 */
#ifndef TESTS_ZIP_ZIP_TESTUTIL_H
#define TESTS_ZIP_ZIP_TESTUTIL_H

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ZipTest {

inline std::vector<uint8_t> readFile(const std::string &strPath)
{
    std::ifstream f(strPath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string &strPath, const std::vector<uint8_t> &v)
{
    std::ofstream f(strPath, std::ios::binary);
    f.write((const char *)v.data(), (std::streamsize)v.size());
}

/** Bytes that do not compress. */
inline std::vector<uint8_t> pattern(size_t cb, unsigned uSeed)
{
    std::vector<uint8_t> v(cb);
    uint32_t u = uSeed * 2654435761u + 1;
    for (size_t i = 0; i < cb; i++)
    {
        u = u * 1103515245u + 12345u;
        v[i] = (uint8_t)(u >> 24);
    }
    return v;
}

/** Text that compresses well. */
inline std::vector<uint8_t> text(size_t cb)
{
    static const char s_szLine[] = "the quick brown fox jumps over the lazy dog\n";
    std::vector<uint8_t> v(cb);
    for (size_t i = 0; i < cb; i++)
        v[i] = (uint8_t)s_szLine[i % (sizeof(s_szLine) - 1)];
    return v;
}

inline void putU16(std::vector<uint8_t> &v, size_t off, uint16_t u)
{
    v[off] = (uint8_t)u;
    v[off + 1] = (uint8_t)(u >> 8);
}

inline void putU32(std::vector<uint8_t> &v, size_t off, uint32_t u)
{
    for (unsigned i = 0; i < 4; i++)
        v[off + i] = (uint8_t)(u >> (8 * i));
}

inline uint32_t getU32(const std::vector<uint8_t> &v, size_t off)
{
    return (uint32_t)v[off] | ((uint32_t)v[off + 1] << 8) | ((uint32_t)v[off + 2] << 16) | ((uint32_t)v[off + 3] << 24);
}

inline void appendU16(std::vector<uint8_t> &v, uint16_t u)
{
    v.push_back((uint8_t)u);
    v.push_back((uint8_t)(u >> 8));
}

inline void appendU32(std::vector<uint8_t> &v, uint32_t u)
{
    for (unsigned i = 0; i < 4; i++)
        v.push_back((uint8_t)(u >> (8 * i)));
}

inline void appendU64(std::vector<uint8_t> &v, uint64_t u)
{
    for (unsigned i = 0; i < 8; i++)
        v.push_back((uint8_t)(u >> (8 * i)));
}

/** Deflates all of @a vIn with the set-up compressor @a Z, which it ends. */
inline std::vector<uint8_t> deflateAll(z_stream &Z, const std::vector<uint8_t> &vIn)
{
    std::vector<uint8_t> vOut(deflateBound(&Z, (uLong)vIn.size()) + 16);
    Z.next_in   = (Bytef *)vIn.data();
    Z.avail_in  = (uInt)vIn.size();
    Z.next_out  = vOut.data();
    Z.avail_out = (uInt)vOut.size();
    EXPECT_EQ(deflate(&Z, Z_FINISH), Z_STREAM_END);
    vOut.resize(Z.total_out);
    deflateEnd(&Z);
    return vOut;
}

/** Deflate without the zlib header, as zip stores it. */
inline std::vector<uint8_t> rawDeflate(const std::vector<uint8_t> &vIn)
{
    z_stream Z = {};
    EXPECT_EQ(deflateInit2(&Z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    return deflateAll(Z, vIn);
}

/** A zlib stream (with its header) made with a preset dictionary: inflate asks for the dictionary. */
inline std::vector<uint8_t> zlibWithDictionary(const std::vector<uint8_t> &vIn)
{
    z_stream Z = {};
    EXPECT_EQ(deflateInit(&Z, 6), Z_OK);
    static const char s_szDict[] = "a dictionary of words the data uses";
    EXPECT_EQ(deflateSetDictionary(&Z, (const Bytef *)s_szDict, sizeof(s_szDict) - 1), Z_OK);
    return deflateAll(Z, vIn);
}

/** One member of a hand-built archive. */
struct ZipEntry
{
    std::string          strName;
    /** The bytes as stored (compressed for method 8). */
    std::vector<uint8_t> data;
    uint32_t             cbUncompressed = 0;
    uint16_t             uMethod = 0;
    /** 12:00:00 on 2024-01-01. */
    uint16_t             uTime = 0x6000;
    uint16_t             uDate = 0x5821;
    std::vector<uint8_t> cdExtra;
    /** Write all ones into the central header's size fields / local header offset. */
    bool                 fSizesAllOnes = false;
    bool                 fOffsetAllOnes = false;
};

/** Where the records of a hand-built archive are. */
struct ZipLayout
{
    std::vector<size_t> aoffLfh;
    std::vector<size_t> aoffCdh;
    size_t              offCd = 0;
    size_t              offEocd = 0;
};

inline ZipEntry storedEntry(const std::string &strName, const std::vector<uint8_t> &data)
{
    ZipEntry E;
    E.strName        = strName;
    E.data           = data;
    E.cbUncompressed = (uint32_t)data.size();
    return E;
}

inline ZipEntry deflatedEntry(const std::string &strName, const std::vector<uint8_t> &data)
{
    ZipEntry E = storedEntry(strName, data);
    E.data    = rawDeflate(data);
    E.uMethod = 8;
    return E;
}

/** Local headers with data, the central directory, an optional ZIP64 locator, the end record. */
inline std::vector<uint8_t> buildZip(const std::vector<ZipEntry> &aEntries, const std::string &strComment = "",
                                     bool fZip64Locator = false, ZipLayout *pLayout = NULL)
{
    ZipLayout L;
    std::vector<uint8_t> v;
    for (const ZipEntry &E : aEntries)
    {
        L.aoffLfh.push_back(v.size());
        appendU32(v, 0x04034b50);
        appendU16(v, 20);
        appendU16(v, 0);
        appendU16(v, E.uMethod);
        appendU16(v, E.uTime);
        appendU16(v, E.uDate);
        appendU32(v, 0);
        appendU32(v, (uint32_t)E.data.size());
        appendU32(v, E.cbUncompressed);
        appendU16(v, (uint16_t)E.strName.size());
        appendU16(v, 0);
        v.insert(v.end(), E.strName.begin(), E.strName.end());
        v.insert(v.end(), E.data.begin(), E.data.end());
    }
    L.offCd = v.size();
    for (size_t i = 0; i < aEntries.size(); i++)
    {
        const ZipEntry &E = aEntries[i];
        L.aoffCdh.push_back(v.size());
        appendU32(v, 0x02014b50);
        appendU16(v, 0x031e);
        appendU16(v, 20);
        appendU16(v, 0);
        appendU16(v, E.uMethod);
        appendU16(v, E.uTime);
        appendU16(v, E.uDate);
        appendU32(v, 0);
        appendU32(v, E.fSizesAllOnes ? UINT32_MAX : (uint32_t)E.data.size());
        appendU32(v, E.fSizesAllOnes ? UINT32_MAX : E.cbUncompressed);
        appendU16(v, (uint16_t)E.strName.size());
        appendU16(v, (uint16_t)E.cdExtra.size());
        appendU16(v, 0);
        appendU16(v, 0);
        appendU16(v, 0);
        appendU32(v, 0);
        appendU32(v, E.fOffsetAllOnes ? UINT32_MAX : (uint32_t)L.aoffLfh[i]);
        v.insert(v.end(), E.strName.begin(), E.strName.end());
        v.insert(v.end(), E.cdExtra.begin(), E.cdExtra.end());
    }
    size_t const cbCd = v.size() - L.offCd;
    if (fZip64Locator)
    {
        appendU32(v, 0x07064b50);
        appendU32(v, 0);
        appendU64(v, 0);
        appendU32(v, 1);
    }
    L.offEocd = v.size();
    appendU32(v, 0x06054b50);
    appendU16(v, 0);
    appendU16(v, 0);
    appendU16(v, (uint16_t)aEntries.size());
    appendU16(v, (uint16_t)aEntries.size());
    appendU32(v, (uint32_t)cbCd);
    appendU32(v, (uint32_t)L.offCd);
    appendU16(v, (uint16_t)strComment.size());
    v.insert(v.end(), strComment.begin(), strComment.end());
    if (pLayout)
        *pLayout = L;
    return v;
}

} // namespace ZipTest

#endif /* TESTS_ZIP_ZIP_TESTUTIL_H */
