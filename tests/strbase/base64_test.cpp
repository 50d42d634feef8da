/*
 * Tests of Base64: the encoded length with line breaks, encoding with the
 * room-for-a-group rule, decoded sizes and decoding with white space, padding,
 * invalid characters, end pointers, limits and small buffers.
 */
#include <gtest/gtest.h>

#include <nelk/base64.h>
#include <nelk/err.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

TEST(Base64, EncodedLength)
{
    static const struct { size_t cb, cch; } s_aCases[] =
    {
        { 0, 0 }, { 1, 4 }, { 2, 4 }, { 3, 4 }, { 4, 8 }, { 48, 64 }, { 49, 70 }, { 96, 130 }, { 97, 136 },
    };
    for (const auto &Case : s_aCases)
        EXPECT_EQ(RTBase64EncodedLength(Case.cb), Case.cch) << Case.cb;
}

TEST(Base64, EncodeTable)
{
    static const struct { const char *pszData, *pszEncoded; } s_aCases[] =
    {
        { "",       ""         },
        { "M",      "TQ=="     },
        { "Ma",     "TWE="     },
        { "Man",    "TWFu"     },
        { "Many",   "TWFueQ==" },
        { "\xff\xfe\xfd", "//79" },
    };
    for (const auto &Case : s_aCases)
    {
        char   szBuf[32];
        size_t cch = 999;
        EXPECT_EQ(RTBase64Encode(Case.pszData, std::strlen(Case.pszData), szBuf, sizeof(szBuf), &cch), VINF_SUCCESS);
        EXPECT_STREQ(szBuf, Case.pszEncoded);
        EXPECT_EQ(cch, std::strlen(Case.pszEncoded));
    }
}

TEST(Base64, EncodeLineBreaksAndRoundTrip)
{
    std::vector<uint8_t> abData(200);
    for (size_t i = 0; i < abData.size(); i++)
        abData[i] = static_cast<uint8_t>(i * 7 + 3);
    for (size_t cb : { size_t(48), size_t(49), size_t(96), size_t(200) })
    {
        SCOPED_TRACE(cb);
        size_t const cchNeeded = RTBase64EncodedLength(cb);
        std::string  strBuf(cchNeeded + 1, 'X');
        size_t       cch = 0;
        ASSERT_EQ(RTBase64Encode(abData.data(), cb, &strBuf[0], cchNeeded + 1, &cch), VINF_SUCCESS);
        EXPECT_EQ(cch, cchNeeded);
        EXPECT_EQ(std::strlen(strBuf.c_str()), cchNeeded);
        if (cb > 48)
        {
            EXPECT_EQ(strBuf.substr(64, 2), "\r\n");
        }
        EXPECT_NE(strBuf.substr(cch - 2, 2), "\r\n");

        EXPECT_EQ(RTBase64DecodedSize(strBuf.c_str(), nullptr), static_cast<ssize_t>(cb));
        std::vector<uint8_t> abOut(cb);
        size_t cbActual = 0;
        EXPECT_EQ(RTBase64Decode(strBuf.c_str(), abOut.data(), abOut.size(), &cbActual, nullptr), VINF_SUCCESS);
        EXPECT_EQ(cbActual, cb);
        EXPECT_EQ(std::memcmp(abOut.data(), abData.data(), cb), 0);

        /* One byte short of the terminator fails. */
        EXPECT_EQ(RTBase64Encode(abData.data(), cb, &strBuf[0], cchNeeded, &cch), VERR_BUFFER_OVERFLOW);
    }
}

/*
 * The encoder has a fast loop for buffers that hold the whole text and a
 * group-by-group loop otherwise: both must give OpenSSL's characters with a
 * CR LF after every 64, and a short buffer must hold the same prefix.
 */
TEST(Base64, EncodeMatchesReferenceAtEverySize)
{
    std::vector<uint8_t> abData(4096 + 7);
    uint32_t uSeed = 12345;
    for (uint8_t &b : abData)
        b = static_cast<uint8_t>((uSeed = uSeed * 1103515245 + 12345) >> 16);

    auto reference = [&](size_t cb) {
        std::string strLine((cb + 2) / 3 * 4 + 1, '\0');
        int const cch = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&strLine[0]), abData.data(), static_cast<int>(cb));
        strLine.resize(static_cast<size_t>(cch));
        std::string strText;
        for (size_t off = 0; off < strLine.size(); off += 64)
        {
            if (off)
                strText += "\r\n";
            strText += strLine.substr(off, 64);
        }
        return strText;
    };

    for (size_t cb = 0; cb <= abData.size(); cb += cb < 300 ? 1 : 97)
    {
        SCOPED_TRACE(cb);
        std::string const strExpect = reference(cb);
        ASSERT_EQ(RTBase64EncodedLength(cb), strExpect.size());
        std::string strBuf(strExpect.size() + 1, 'X');
        size_t cch = 0;
        ASSERT_EQ(RTBase64Encode(abData.data(), cb, &strBuf[0], strBuf.size(), &cch), VINF_SUCCESS);
        ASSERT_EQ(cch, strExpect.size());
        ASSERT_EQ(strBuf.substr(0, cch), strExpect);
        ASSERT_EQ(strBuf[cch], '\0');

        /* Too small by a little or a lot: what was written is a prefix of the text. */
        for (size_t cbShort : { strExpect.size(), strExpect.size() / 2 })
        {
            if (cbShort == 0)
                continue;
            std::string strShort(cbShort, 'X');
            ASSERT_EQ(RTBase64Encode(abData.data(), cb, &strShort[0], cbShort, nullptr), VERR_BUFFER_OVERFLOW);
            size_t const cchWritten = strShort.find('X') == std::string::npos ? cbShort : strShort.find('X');
            ASSERT_EQ(strShort.substr(0, cchWritten), strExpect.substr(0, cchWritten));
        }
    }
}

TEST(Base64, EncodeOverflowLeavesUnterminated)
{
    char szBuf[8];
    std::memset(szBuf, 'X', sizeof(szBuf));
    /* Two groups: the second needs room for 5 but only 4 are left. */
    EXPECT_EQ(RTBase64Encode("Man Ma", 6, szBuf, 8, nullptr), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(std::memcmp(szBuf, "TWFuXXXX", 8), 0);
    std::memset(szBuf, 'X', sizeof(szBuf));
    EXPECT_EQ(RTBase64Encode("M", 1, szBuf, 4, nullptr), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(szBuf[0], 'X');
    EXPECT_EQ(RTBase64Encode("", 0, szBuf, 0, nullptr), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTBase64Encode("M", 1, szBuf, 5, nullptr), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "TQ==");
}

namespace
{

struct DecodeCase
{
    const char *pszText;
    bool        fWantEnd;
    size_t      cbBuf;
    int         rc;
    const char *pszData;     /* expected bytes on success */
    size_t      offEnd;      /* expected end offset when fWantEnd */
};

const DecodeCase g_aDecodeCases[] =
{
    { "TWE=",     false, 1,  VERR_BUFFER_OVERFLOW,         nullptr, 0 },
    { "TWE=",     false, 2,  VINF_SUCCESS,                 "Ma",    0 },
    { "TW==",     false, 8,  VINF_SUCCESS,                 "M",     0 },
    { "TW",       false, 8,  VERR_INVALID_BASE64_ENCODING, nullptr, 0 },
    { "TQ===",    false, 8,  VERR_INVALID_BASE64_ENCODING, nullptr, 0 },
    { "TW E=",    false, 8,  VINF_SUCCESS,                 "Ma",    0 },
    { "TQ==$",    false, 8,  VERR_INVALID_BASE64_ENCODING, nullptr, 0 },
    { "TQ==$",    true,  8,  VINF_SUCCESS,                 "M",     4 },
    { "TQ= = \r\n!", true, 8, VINF_SUCCESS,                "M",     8 },
    { "TWFu",     false, 2,  VERR_BUFFER_OVERFLOW,         nullptr, 0 },
    { "TWFu",     true,  3,  VINF_SUCCESS,                 "Man",   4 },
    { " \tTW\nFu\r\n", true, 3, VINF_SUCCESS,              "Man",   9 },
    { "",         true,  0,  VINF_SUCCESS,                 "",      0 },
    { "TWFu$",    false, 8,  VERR_INVALID_BASE64_ENCODING, nullptr, 0 },
    { "TWFu$",    true,  8,  VINF_SUCCESS,                 "Man",   4 },
    { "TW$",      true,  8,  VERR_INVALID_BASE64_ENCODING, nullptr, 0 },
    { "TQ==TWFu", true,  8,  VINF_SUCCESS,                 "M",     4 },  /* stops after padding */
    { "TQ==TWFu", false, 8,  VINF_SUCCESS,                 "M",     0 },
    { "T===",     false, 8,  VERR_INVALID_BASE64_ENCODING, nullptr, 0 },
    { "==",       false, 8,  VERR_INVALID_BASE64_ENCODING, nullptr, 0 },
    { "TWE",      false, 8,  VERR_INVALID_BASE64_ENCODING, nullptr, 0 },
};

} /* namespace */

TEST(Base64, DecodeTable)
{
    for (const DecodeCase &Case : g_aDecodeCases)
    {
        SCOPED_TRACE(testing::Message() << '"' << Case.pszText << "\" end=" << Case.fWantEnd << " cb=" << Case.cbBuf);
        uint8_t abBuf[16];
        size_t  cbActual = 999;
        char   *pszEnd   = nullptr;
        int rc = RTBase64Decode(Case.pszText, abBuf, Case.cbBuf, &cbActual, Case.fWantEnd ? &pszEnd : nullptr);
        EXPECT_EQ(rc, Case.rc);
        if (Case.rc != VINF_SUCCESS)
            continue;
        ASSERT_EQ(cbActual, std::strlen(Case.pszData));
        EXPECT_EQ(std::memcmp(abBuf, Case.pszData, cbActual), 0);
        if (Case.fWantEnd)
        {
            EXPECT_EQ(pszEnd, Case.pszText + Case.offEnd);
        }

        /* The size computation agrees with the decoder. */
        char *pszSizeEnd = nullptr;
        EXPECT_EQ(RTBase64DecodedSize(Case.pszText, Case.fWantEnd ? &pszSizeEnd : nullptr),
                  static_cast<ssize_t>(cbActual));
        if (Case.fWantEnd)
        {
            EXPECT_EQ(pszSizeEnd, pszEnd);
        }
    }
}

TEST(Base64, DecodedSizeTable)
{
    static const struct { const char *pszText; bool fWantEnd; ssize_t cb; } s_aCases[] =
    {
        { "",        false, 0  },
        { "TQ==",    false, 1  },
        { "TWE=",    false, 2  },
        { "TWFu",    false, 3  },
        { "TW",      false, -1 },
        { "TQ===",   false, -1 },
        { "TQ= =",   false, 1  },
        { "TQ==$",   false, -1 },
        { "TQ==$",   true,  1  },
        { "TWFu\x01", false, -1 },
        { "TWFu\x01", true, 3  },
        { "==",      false, -1 },
        { "TWF",     false, -1 },
    };
    for (const auto &Case : s_aCases)
    {
        char *pszEnd = nullptr;
        EXPECT_EQ(RTBase64DecodedSize(Case.pszText, Case.fWantEnd ? &pszEnd : nullptr), Case.cb) << Case.pszText;
    }
}

TEST(Base64, LimitReadsAsTerminator)
{
    /* Nothing past the limit is read: the text lives at the very end of a
       heap block without a terminator. */
    static const char s_achText[] = { 'T', 'W', 'F', 'u', 'T', 'W', 'E', '=' };
    std::vector<char> achText(s_achText, s_achText + sizeof(s_achText));
    uint8_t abBuf[8];
    size_t  cbActual = 0;
    char   *pszEnd   = nullptr;
    EXPECT_EQ(RTBase64DecodeEx(achText.data(), achText.size(), abBuf, sizeof(abBuf), &cbActual, &pszEnd), VINF_SUCCESS);
    EXPECT_EQ(cbActual, 5u);
    EXPECT_EQ(std::memcmp(abBuf, "ManMa", 5), 0);
    EXPECT_EQ(pszEnd, achText.data() + achText.size());
    EXPECT_EQ(RTBase64DecodedSizeEx(achText.data(), achText.size(), nullptr), 5);

    EXPECT_EQ(RTBase64DecodeEx(achText.data(), 4, abBuf, sizeof(abBuf), &cbActual, nullptr), VINF_SUCCESS);
    EXPECT_EQ(cbActual, 3u);
    EXPECT_EQ(RTBase64DecodedSizeEx(achText.data(), 4, nullptr), 3);
    EXPECT_EQ(RTBase64DecodeEx(achText.data(), 6, abBuf, sizeof(abBuf), &cbActual, nullptr), VERR_INVALID_BASE64_ENCODING);
    EXPECT_EQ(RTBase64DecodedSizeEx(achText.data(), 6, nullptr), -1);
    EXPECT_EQ(RTBase64DecodeEx(achText.data(), 0, abBuf, 0, &cbActual, nullptr), VINF_SUCCESS);
    EXPECT_EQ(cbActual, 0u);
}

TEST(Base64, EveryByteClass)
{
    /* Each single byte followed by "AAA": alphabet decodes, white space is
       skipped, everything else is rejected. */
    static const char s_szAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned ch = 1; ch < 256; ch++)
    {
        char szText[6] = { static_cast<char>(ch), 'A', 'A', 'A', 'A', '\0' };
        uint8_t abBuf[8];
        size_t  cbActual = 0;
        int rc = RTBase64Decode(szText, abBuf, sizeof(abBuf), &cbActual, nullptr);
        const char *pchAlpha = std::strchr(s_szAlphabet, static_cast<int>(ch));
        bool const  fSpace   = ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r' || ch == ' ';
        SCOPED_TRACE(ch);
        if (pchAlpha)
        {
            /* 5 alphabet characters: one group, then a cut group of one. */
            EXPECT_EQ(rc, VERR_INVALID_BASE64_ENCODING);
            szText[4] = '\0';
            EXPECT_EQ(RTBase64Decode(szText, abBuf, sizeof(abBuf), &cbActual, nullptr), VINF_SUCCESS);
            EXPECT_EQ(abBuf[0] >> 2, pchAlpha - s_szAlphabet);
        }
        else if (fSpace)
        {
            EXPECT_EQ(rc, VINF_SUCCESS);
            EXPECT_EQ(cbActual, 3u);
        }
        else
        {
            /* '=' as the first character is padding with nothing before it. */
            EXPECT_EQ(rc, VERR_INVALID_BASE64_ENCODING);
        }
    }
}
