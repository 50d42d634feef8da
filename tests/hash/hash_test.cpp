/*
 * Hash function tests: the RFC 1319 MD2 values, Python hashlib values for
 * MD5 and the SHA family over the NIST messages and a pattern, updates in
 * pieces of many sizes, MD2 one byte at a time, contexts copied halfway,
 * the MD5 digest-first Final, the Check functions and the hexadecimal text
 * forms with each of their statuses.
 */
#include <gtest/gtest.h>

#include <nelk/err.h>
#include <nelk/md2.h>
#include <nelk/md5.h>
#include <nelk/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Puts seven hash algorithms behind one table of function pointers and runs the same rules over
// them. Expected digests come from constants in the tests or from a Python script that
// pythonHashes() writes, runs and parses; toHex() turns raw digests into text so both sides
// compare as strings. hashOf() gives the one-shot result that the piecewise and copied-context
// tests use as their reference. The message list exists twice, in messages() and in the script,
// and the two must agree in order and content because results are matched by index.
std::string toHex(const uint8_t *pb, size_t cb)
{
    std::string str;
    char sz[3];
    for (size_t i = 0; i < cb; i++)
    {
        std::snprintf(sz, sizeof(sz), "%02x", pb[i]);
        str += sz;
    }
    return str;
}

/** One algorithm behind a uniform face, so that every rule runs over all of them. */
struct Algo
{
    const char *pszName;   /**< hashlib's name */
    // Digest length in bytes; the text form needs twice as many characters plus a terminator.
    size_t      cbHash;
    // Lets a test hold a context as raw bytes and copy it without knowing its type.
    size_t      cbCtx;
    void (*pfnInit)(void *pCtx);
    void (*pfnUpdate)(void *pCtx, const void *pv, size_t cb);
    // Context first for every algorithm; the table entry for MD5 swaps the arguments.
    void (*pfnFinal)(void *pCtx, uint8_t *pabDigest);
    void (*pfnOneShot)(const void *pv, size_t cb, uint8_t *pabDigest);
    int (*pfnToString)(const uint8_t *pabDigest, char *psz, size_t cch);
    int (*pfnFromString)(const char *psz, uint8_t *pabDigest);
};

// a_Final is pasted into a lambda body as an expression, so it has to use that lambda's parameter
// names pCtx and pab. The lambdas capture nothing, which is what lets them convert to the plain
// function pointers of Algo.
#define ALGO(a_Name, a_Fn, a_Ctx, a_cb, a_Final) \
    Algo{ a_Name, a_cb, sizeof(a_Ctx), \
          [](void *pCtx) { a_Fn##Init((a_Ctx *)pCtx); }, \
          [](void *pCtx, const void *pv, size_t cb) { a_Fn##Update((a_Ctx *)pCtx, pv, cb); }, \
          [](void *pCtx, uint8_t *pab) { a_Final; }, \
          [](const void *pv, size_t cb, uint8_t *pab) { a_Fn(pv, cb, pab); }, \
          [](const uint8_t *pab, char *psz, size_t cch) { return a_Fn##ToString(pab, psz, cch); }, \
          [](const char *psz, uint8_t *pab) { return a_Fn##FromString(psz, pab); } }

const std::vector<Algo> &algos()
{
    // Built once, on first use. MatchHashlib picks entries 1, 2 and 4 as MD5, SHA-1 and SHA-256,
    // so a new algorithm belongs at the end.
    static const std::vector<Algo> s_aAlgos = {
        ALGO("md2", RTMd2, RTMD2CTX, RTMD2_HASH_SIZE, RTMd2Final((RTMD2CTX *)pCtx, pab)),
        ALGO("md5", RTMd5, RTMD5CTX, RTMD5_HASH_SIZE, RTMd5Final(pab, (RTMD5CTX *)pCtx)),
        ALGO("sha1", RTSha1, RTSHA1CTX, RTSHA1_HASH_SIZE, RTSha1Final((RTSHA1CTX *)pCtx, pab)),
        ALGO("sha224", RTSha224, RTSHA224CTX, RTSHA224_HASH_SIZE, RTSha224Final((RTSHA224CTX *)pCtx, pab)),
        ALGO("sha256", RTSha256, RTSHA256CTX, RTSHA256_HASH_SIZE, RTSha256Final((RTSHA256CTX *)pCtx, pab)),
        ALGO("sha384", RTSha384, RTSHA384CTX, RTSHA384_HASH_SIZE, RTSha384Final((RTSHA384CTX *)pCtx, pab)),
        ALGO("sha512", RTSha512, RTSHA512CTX, RTSHA512_HASH_SIZE, RTSha512Final((RTSHA512CTX *)pCtx, pab)),
    };
    return s_aAlgos;
}

/** The messages: the NIST ones and a 5000-byte pattern. */
std::vector<std::string> messages()
{
    // The same formula as in the Python script, cut to the low byte: index 0 gives 7, index 1
    // gives 96, index 2 gives 185, and index 3 wraps from 274 to 18. The pattern stays last in the
    // list, because the piecewise test fetches it with back().
    std::string strPattern(5000, '\0');
    for (size_t i = 0; i < strPattern.size(); i++)
        strPattern[i] = (char)(i * 89 + 7);
    return { "", "abc", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
             "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
             std::string(1000000, 'a'), strPattern };
}

// Prints one line per digest: name, message index, hexadecimal text. MD2 is not among the names,
// so six algorithms get values from here.
const char g_szPython[] = R"PY(
import hashlib
pattern = bytes((i * 89 + 7) & 0xff for i in range(5000))
msgs = [b'', b'abc', b'abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq',
        b'abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu',
        b'a' * 1000000, pattern]
for name in ['md5', 'sha1', 'sha224', 'sha256', 'sha384', 'sha512']:
    for i, m in enumerate(msgs):
        print(name, i, hashlib.new(name, m).hexdigest())
)PY";

/** hashlib's values: name -> hex per message index. */
std::map<std::string, std::vector<std::string>> pythonHashes()
{
    // Returns an empty map when the directory, the script or the interpreter cannot be had; the
    // caller's size check turns that into a test failure.
    std::map<std::string, std::vector<std::string>> values;
    char szDir[] = "/tmp/kivort-hash-XXXXXX";
    if (!mkdtemp(szDir))
        return values;
    std::string const strScript = std::string(szDir) + "/hash.py";
    if (FILE *pFile = std::fopen(strScript.c_str(), "w"))
    {
        std::fputs(g_szPython, pFile);
        // Closing flushes the script to disk before the interpreter opens it.
        std::fclose(pFile);
        if (FILE *pPipe = popen(("python3 " + strScript).c_str(), "r"))
        {
            // Room for the longest text, the 128 digits of SHA-512. The widths in the scan format
            // are one less than the arrays, which leaves space for the terminator.
            char szName[16], szHex[160];
            unsigned i;
            // The index is read just to step over it. Values are appended in print order, which is
            // the message order. With no interpreter the pipe delivers no matching line and the
            // loop ends at once.
            while (std::fscanf(pPipe, "%15s %u %159s", szName, &i, szHex) == 3)
                values[szName].push_back(szHex);
            pclose(pPipe);
        }
    }
    // Must precede rmdir(), which needs an empty directory.
    unlink(strScript.c_str());
    rmdir(szDir);
    return values;
}

std::string hashOf(const Algo &a, const std::string &str)
{
    // 64 bytes hold the largest digest, SHA-512; shorter ones fill the front, and cbHash limits
    // what is turned into text.
    uint8_t ab[64];
    a.pfnOneShot(str.data(), str.size(), ab);
    return toHex(ab, a.cbHash);
}

// Hashes each message in one call and again byte by byte, then looks into the context's cbBuffered
// field to check the buffering itself.
TEST(Hash, Md2Rfc1319Values)
{
    static const struct { const char *pszMsg; const char *pszHash; } s_aCases[] = {
        { "", "8350e5a3e24c153df2275c9f80692773" },
        { "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1" },
        { "abc", "da853b0d3f88d99b30283a69e6ded6bb" },
        { "message digest", "ab4f496bfb2a530b219ff33031fe06b0" },
        { "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "da33def2a42df13975352846c30338cd" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
          "d5976f79d83d3a0dc9806c3c66f3efd8" },
    };
    for (const auto &c : s_aCases)
    {
        uint8_t ab[RTMD2_HASH_SIZE];
        RTMd2(c.pszMsg, std::strlen(c.pszMsg), ab);
        EXPECT_EQ(toHex(ab, sizeof(ab)), c.pszHash) << '"' << c.pszMsg << '"';

        /* One byte at a time. */
        RTMD2CTX Ctx;
        RTMd2Init(&Ctx);
        // Stops at the terminator, so the empty message goes from Init to Final without an Update.
        for (const char *psz = c.pszMsg; *psz; psz++)
            RTMd2Update(&Ctx, psz, 1);
        RTMd2Final(&Ctx, ab);
        EXPECT_EQ(toHex(ab, sizeof(ab)), c.pszHash) << "byte by byte: \"" << c.pszMsg << '"';
        EXPECT_EQ(Ctx.cbBuffered, 255) << "a finished context is marked";
    }

    /* Whole blocks only (the RFC's 80-digit message in 16-byte updates): nothing stays buffered,
       and the padding is a full block of sixteen bytes of value 16. */
    const char *pszDigits = s_aCases[6].pszMsg;
    RTMD2CTX Ctx;
    RTMd2Init(&Ctx);
    // Five updates of 16 bytes cover the 80 digits. A full block has to be processed at once;
    // keeping it until the next update would leave cbBuffered at 16.
    for (unsigned i = 0; i < 5; i++)
    {
        RTMd2Update(&Ctx, pszDigits + i * 16, 16);
        EXPECT_EQ(Ctx.cbBuffered, 0);
    }
    uint8_t abHash[RTMD2_HASH_SIZE];
    RTMd2Final(&Ctx, abHash);
    EXPECT_EQ(toHex(abHash, 16), s_aCases[6].pszHash);
}

TEST(Hash, MatchHashlib)
{
    std::map<std::string, std::vector<std::string>> values = pythonHashes();
    // Without this check a missing interpreter would let the loop below skip every algorithm and
    // pass.
    ASSERT_EQ(values.size(), 6U) << "python3 gave no values";
    std::vector<std::string> const msgs = messages();
    for (const Algo &a : algos())
    {
        // MD2 has no entry from the script. Testing with count() also avoids operator[], which
        // would add an empty list for it.
        if (!values.count(a.pszName))
            continue;
        // Guards the indexing below against a script that stopped halfway.
        ASSERT_EQ(values[a.pszName].size(), msgs.size());
        for (size_t i = 0; i < msgs.size(); i++)
            EXPECT_EQ(hashOf(a, msgs[i]), values[a.pszName][i]) << a.pszName << " message " << i;
    }

    /* NIST's "abc" values, spelled out. */
    EXPECT_EQ(hashOf(algos()[1], "abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hashOf(algos()[2], "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hashOf(algos()[4], "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hash, PiecesAndCopiedContextsGoOnAlike)
{
    std::string const strMsg = messages().back();
    for (const Algo &a : algos())
    {
        SCOPED_TRACE(a.pszName);
        // The one-shot digest is the reference, so this test needs no outside values.
        std::string const strWhole = hashOf(a, strMsg);
        std::vector<uint8_t> ctx(a.cbCtx), ctxCopy(a.cbCtx);
        uint8_t ab[64];
        // One below, at and one above the 16-byte block of MD2 and the 64-byte block of MD5 to
        // SHA-256. 1000 spans several blocks in a single update, for the 128-byte blocks of
        // SHA-384 and SHA-512 as well.
        for (size_t cbPiece : {1, 15, 16, 17, 63, 64, 65, 1000})
        {
            // Final ended the previous round, so the reused context needs a new Init.
            a.pfnInit(ctx.data());
            // The last piece may be short: with 64 bytes, 78 pieces cover 4992 and the last update
            // gets 8.
            for (size_t off = 0; off < strMsg.size(); off += cbPiece)
                a.pfnUpdate(ctx.data(), strMsg.data() + off, std::min(cbPiece, strMsg.size() - off));
            a.pfnFinal(ctx.data(), ab);
            EXPECT_EQ(toHex(ab, a.cbHash), strWhole) << "pieces of " << cbPiece;
        }

        /* A context copied byte for byte halfway (mid-block too) goes on like the original. */
        for (size_t cbHalf : {size_t(2500), size_t(2501), size_t(7)})
        {
            a.pfnInit(ctx.data());
            a.pfnUpdate(ctx.data(), strMsg.data(), cbHalf);
            // Works as long as a context keeps its whole state inside itself. A pointer to its own
            // buffer would make the copy write into the original.
            std::memcpy(ctxCopy.data(), ctx.data(), a.cbCtx);
            // Both contexts get the rest before either is finished, so shared state would spoil at
            // least one digest.
            a.pfnUpdate(ctx.data(), strMsg.data() + cbHalf, strMsg.size() - cbHalf);
            a.pfnUpdate(ctxCopy.data(), strMsg.data() + cbHalf, strMsg.size() - cbHalf);
            a.pfnFinal(ctx.data(), ab);
            EXPECT_EQ(toHex(ab, a.cbHash), strWhole);
            a.pfnFinal(ctxCopy.data(), ab);
            EXPECT_EQ(toHex(ab, a.cbHash), strWhole) << "copy at " << cbHalf;
        }
    }
}

TEST(Hash, Md5FinalTakesTheDigestFirst)
{
    RTMD5CTX Ctx;
    RTMd5Init(&Ctx);
    RTMd5Update(&Ctx, "abc", 3);
    uint8_t abDigest[RTMD5_HASH_SIZE];
    // Called directly because the Algo table hides this argument order from the other tests.
    RTMd5Final(abDigest, &Ctx);
    EXPECT_EQ(toHex(abDigest, sizeof(abDigest)), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Hash, CheckFunctions)
{
    // A separate table, since the Check functions are tested for the five SHA variants and not for
    // MD2 or MD5.
    struct CheckAlgo
    {
        size_t cbHash;
        void (*pfnOneShot)(const void *, size_t, uint8_t *);
        bool (*pfnCheck)(const void *, size_t, const uint8_t *);
    };
    const CheckAlgo aAlgos[] = {
        { RTSHA1_HASH_SIZE, [](const void *pv, size_t cb, uint8_t *pab) { RTSha1(pv, cb, pab); },
          [](const void *pv, size_t cb, const uint8_t *pab) { return RTSha1Check(pv, cb, pab); } },
        { RTSHA224_HASH_SIZE, [](const void *pv, size_t cb, uint8_t *pab) { RTSha224(pv, cb, pab); },
          [](const void *pv, size_t cb, const uint8_t *pab) { return RTSha224Check(pv, cb, pab); } },
        { RTSHA256_HASH_SIZE, [](const void *pv, size_t cb, uint8_t *pab) { RTSha256(pv, cb, pab); },
          [](const void *pv, size_t cb, const uint8_t *pab) { return RTSha256Check(pv, cb, pab); } },
        { RTSHA384_HASH_SIZE, [](const void *pv, size_t cb, uint8_t *pab) { RTSha384(pv, cb, pab); },
          [](const void *pv, size_t cb, const uint8_t *pab) { return RTSha384Check(pv, cb, pab); } },
        { RTSHA512_HASH_SIZE, [](const void *pv, size_t cb, uint8_t *pab) { RTSha512(pv, cb, pab); },
          [](const void *pv, size_t cb, const uint8_t *pab) { return RTSha512Check(pv, cb, pab); } },
    };
    for (const CheckAlgo &a : aAlgos)
    {
        uint8_t ab[64];
        a.pfnOneShot("message", 7, ab);
        EXPECT_TRUE(a.pfnCheck("message", 7, ab)) << a.cbHash;
        // Same length, with just the last character changed, so the difference must come from the
        // data.
        EXPECT_FALSE(a.pfnCheck("messagf", 7, ab)) << a.cbHash;
        ab[a.cbHash - 1] ^= 1; /* the last byte counts too */
        EXPECT_FALSE(a.pfnCheck("message", 7, ab)) << a.cbHash;
    }
}

TEST(Hash, TextForms)
{
    for (const Algo &a : algos())
    {
        SCOPED_TRACE(a.pszName);
        uint8_t abHash[64];
        a.pfnOneShot("abc", 3, abHash);
        std::string const strHex = toHex(abHash, a.cbHash);
        // Exactly the space needed, such as 33 characters for the 16 bytes of MD5. One less must
        // be refused, even though the digits alone would fit.
        std::vector<char> buf(a.cbHash * 2 + 1, 'x');
        EXPECT_EQ(a.pfnToString(abHash, buf.data(), buf.size() - 1), VERR_BUFFER_OVERFLOW);
        ASSERT_EQ(a.pfnToString(abHash, buf.data(), buf.size()), VINF_SUCCESS);
        EXPECT_EQ(std::string(buf.data()), strHex);
        // The length is ample, so the refusal has to come from the bad address.
        EXPECT_EQ(a.pfnToString(abHash, (char *)16, 200), VERR_INVALID_POINTER);

        std::string strUpper = strHex;
        for (char &ch : strUpper)
            ch = (char)std::toupper((unsigned char)ch);
        struct TextCase { std::string strText; int rc; };
        // Leading white space and capitals are accepted, and trailing text gives a warning. Digits
        // are stricter: a missing pair is an underflow, a single missing digit leaves half a byte,
        // and an additional pair is an overflow.
        const TextCase aCases[] = {
            { strHex, VINF_SUCCESS },
            { " \t\r\n\v\f" + strUpper, VINF_SUCCESS },
            { strHex + "  ", VWRN_TRAILING_SPACES },
            { strHex + " x", VWRN_TRAILING_CHARS },
            { strHex + "z", VWRN_TRAILING_CHARS },
            { strHex.substr(0, strHex.size() - 2), VERR_BUFFER_UNDERFLOW },
            { strHex.substr(0, strHex.size() - 1), VERR_UNEVEN_INPUT },
            { strHex + "00", VERR_BUFFER_OVERFLOW },
        };
        for (const TextCase &c : aCases)
        {
            uint8_t abOut[64] = {};
            EXPECT_EQ(a.pfnFromString(c.strText.c_str(), abOut), c.rc) << '"' << c.strText << '"';
            // Warnings are not negative, so they count as success here. An overflow is included
            // because the digest has been filled by the time the surplus digits are met; after the
            // other errors the output is not examined.
            if (c.rc >= 0 || c.rc == VERR_BUFFER_OVERFLOW)
            {
                EXPECT_EQ(std::memcmp(abOut, abHash, a.cbHash), 0);
            }
        }
        EXPECT_EQ(a.pfnFromString(NULL, abHash), VERR_INVALID_POINTER);
    }

    /* SHA-1: 38 and 39 digits, as the statuses -22401 and -22402. */
    uint8_t ab[RTSHA1_HASH_SIZE];
    EXPECT_EQ(RTSha1FromString(std::string(38, 'a').c_str(), ab), -22401);
    EXPECT_EQ(RTSha1FromString(std::string(39, 'a').c_str(), ab), -22402);
    // Plain numbers on purpose: renumbering a status would pass the symbolic checks above but fail
    // here.
    EXPECT_EQ(RTSha1FromString((std::string(40, 'a') + " ").c_str(), ab), 77);
    EXPECT_EQ(RTSha1FromString((std::string(40, 'a') + "g").c_str(), ab), 76);
    EXPECT_EQ(RTSha1FromString(std::string(42, 'a').c_str(), ab), -41);

    /* The SHA-512/224 and SHA-512/256 text forms follow the 28- and 32-byte sizes. */
    uint8_t abT[32];
    for (size_t i = 0; i < sizeof(abT); i++)
        abT[i] = (uint8_t)(i * 7);
    char sz[65];
    // 28 bytes make 56 digits, and the terminator needs the 57th character.
    EXPECT_EQ(RTSha512t224ToString(abT, sz, 56), VERR_BUFFER_OVERFLOW);
    ASSERT_EQ(RTSha512t224ToString(abT, sz, 57), VINF_SUCCESS);
    EXPECT_EQ(std::string(sz), toHex(abT, 28));
    ASSERT_EQ(RTSha512t256ToString(abT, sz, 65), VINF_SUCCESS);
    EXPECT_EQ(std::string(sz), toHex(abT, 32));
    uint8_t abBack[32] = {};
    EXPECT_EQ(RTSha512t256FromString(sz, abBack), VINF_SUCCESS);
    EXPECT_EQ(std::memcmp(abBack, abT, 32), 0);
    // sz still holds the 64 digits of the 32-byte form, eight more than this function takes.
    EXPECT_EQ(RTSha512t224FromString(sz, abBack), VERR_BUFFER_OVERFLOW);
}

} /* anonymous namespace */
