/*
 * The PEM reader: marker matching (words, spacing, dash counts, case), the
 * text test and the raw fall-back, bad Base64 with and without tolerance,
 * the warning results, reading files, and the first-section search.
 */
#include <nelk/crypto/pem.h>

#include <nelk/err.h>
#include <nelk/errinfo.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Each word is stored with its length, which has to agree with the literal: 11 for CERTIFICATE, 4
// for X509, 7 for TRUSTED. A marker line is matched against the list of one marker, word by word.
RTCRPEMMARKERWORD const g_aWordsCert[]        = { { "CERTIFICATE", 11 } };
RTCRPEMMARKERWORD const g_aWordsX509Cert[]    = { { "X509", 4 }, { "CERTIFICATE", 11 } };
RTCRPEMMARKERWORD const g_aWordsTrustedCert[] = { { "TRUSTED", 7 }, { "CERTIFICATE", 11 } };
// The case tables below name markers by their index here: 0 is the plain one, 1 TRUSTED, 2 X509,
// so reordering breaks their expectations. The one-word entry must stay first because MarkerLines
// passes a count of 1 to try it alone.
RTCRPEMMARKER const g_aMarkers[] =
{
    { g_aWordsCert, 1 },
    { g_aWordsTrustedCert, 2 },
    { g_aWordsX509Cert, 2 },
};

/** The sections of a parse as (marker index or -1 for raw, data) pairs. */
struct Parsed
{
    // Kept as returned: negative is a failure, zero success, positive a warning that may come with
    // sections.
    int rc;
    std::vector<std::pair<int, std::string>> vecSections;
    // Tells a section with no data pointer from one with zero bytes, since both become an empty
    // string in vecSections.
    std::vector<bool> vecHasData;
};

// Copies the section list into plain values and frees it before returning, so a test can compare
// results without owning parser memory.
Parsed parse(const std::string &strContent, uint32_t fFlags = 0, size_t cMarkers = RT_ELEMENTS(g_aMarkers))
{
    Parsed Res;
    // A non-null start value shows that the parser itself clears the head on failure; were it left
    // alone, the check below would fail.
    PCRTCRPEMSECTION pHead = (PCRTCRPEMSECTION)(uintptr_t)1;
    Res.rc = RTCrPemParseContent(strContent.data(), strContent.size(), fFlags, g_aMarkers, cMarkers, &pHead, NULL);
    if (Res.rc < 0)
    {
        EXPECT_EQ(pHead, nullptr);
    }
    for (PCRTCRPEMSECTION p = pHead; p; p = p->pNext)
    {
        // The marker pointer refers to the array passed in, so subtracting its start gives the
        // index. This holds only while the call above passes g_aMarkers.
        int iMarker = p->pMarker ? (int)(p->pMarker - &g_aMarkers[0]) : -1;
        // The length is given explicitly because the data may hold NUL bytes; g_strBytes starts
        // with one.
        Res.vecSections.push_back({ iMarker, p->pbData ? std::string((const char *)p->pbData, p->cbData) : std::string() });
        Res.vecHasData.push_back(p->pbData != nullptr);
    }
    EXPECT_EQ(RTCrPemFreeSections(pHead), VINF_SUCCESS);
    return Res;
}

/* "AAECAwQ=" is the bytes 00 01 02 03 04; "SGVsbG8=" is "Hello". */
const std::string g_strBytes("\x00\x01\x02\x03\x04", 5);

} /* namespace */

TEST(CrPem, MarkerLines)
{
    // An index of -1 means no section is recognised, and the default parse then returns the text
    // itself as one raw section.
    static const struct { const char *pszText; int iMarker; } s_aCases[] =
    {
        { "-----BEGIN CERTIFICATE-----\nAAECAwQ=\n-----END CERTIFICATE-----\n",                 0 },
        { "-----BEGIN X509 CERTIFICATE-----\nAAECAwQ=\n-----END X509 CERTIFICATE-----\n",       2 },
        { "-----BEGIN TRUSTED CERTIFICATE-----\r\nAAECAwQ=\r\n-----END TRUSTED CERTIFICATE-----", 1 },
        { "-----BEGIN   CERTIFICATE   -----\nAAECAwQ=\n-----END \t CERTIFICATE-----",          0 },
        { "----BEGIN CERTIFICATE----\nAAECAwQ=\n----END CERTIFICATE----\n",                     0 },
        { "---BEGIN CERTIFICATE---\nAAECAwQ=\n---END CERTIFICATE---\n",                         0 },
        { "preamble text\n-----BEGIN CERTIFICATE-----\nAAEC\nAwQ=\n-----END CERTIFICATE-----\ntrailer\n", 0 },
        { "-----BEGIN X509  CERTIFICATE-----\nAAECAwQ=\n-----END X509 CERTIFICATE-----\n",      2 },
        /* Not sections: two dashes, lower case, mismatched END, missing blank, no END. */
        { "--BEGIN CERTIFICATE--\nAAECAwQ=\n--END CERTIFICATE--\n",                             -1 },
        { "-----begin certificate-----\nAAECAwQ=\n-----end certificate-----\n",                 -1 },
        { "-----BEGIN CERTIFICATE-----\nAAECAwQ=\n-----END TRUSTED CERTIFICATE-----\n",         -1 },
        { "-----BEGINCERTIFICATE-----\nAAECAwQ=\n-----ENDCERTIFICATE-----\n",                   -1 },
        { "-----BEGIN X509CERTIFICATE-----\nAAECAwQ=\n-----END X509CERTIFICATE-----\n",         -1 },
        { "-----BEGIN CERTIFICATE-----\nAAECAwQ=\n",                                            -1 },
        { "-----BEGIN CERTIFICATE--\nAAECAwQ=\n-----END CERTIFICATE-----\n",                    -1 },
    };
    for (const auto &Case : s_aCases)
    {
        SCOPED_TRACE(Case.pszText);
        Parsed Res = parse(Case.pszText);
        EXPECT_EQ(Res.rc, VINF_SUCCESS);
        ASSERT_EQ(Res.vecSections.size(), 1u);
        EXPECT_EQ(Res.vecSections[0].first, Case.iMarker);
        /* A section holds the body; without one, the whole content is the raw section. */
        EXPECT_EQ(Res.vecSections[0].second, Case.iMarker >= 0 ? g_strBytes : std::string(Case.pszText));

        /* PEM only: no raw fall-back. */
        Parsed ResPem = parse(Case.pszText, RTCRPEM_F_PEM_ONLY);
        // VWRN_NOT_FOUND is a warning, so parse does not demand a null head for it; the empty
        // section list is checked separately.
        EXPECT_EQ(ResPem.rc, Case.iMarker >= 0 ? VINF_SUCCESS : VWRN_NOT_FOUND);
        EXPECT_EQ(ResPem.vecSections.size(), Case.iMarker >= 0 ? 1u : 0u);
    }

    /* The one-word marker alone does not take a two-word line. */
    Parsed Res = parse("-----BEGIN X509 CERTIFICATE-----\nAAECAwQ=\n-----END X509 CERTIFICATE-----\n", RTCRPEM_F_PEM_ONLY, 1);
    // With the full table the same text gives index 2, as the second case above shows.
    EXPECT_EQ(Res.rc, VWRN_NOT_FOUND);
}

TEST(CrPem, TextTestAndRawSections)
{
    std::string const strPem = "-----BEGIN CERTIFICATE-----\nAAECAwQ=\n-----END CERTIFICATE-----\n";
    // Tail lengths are spelled out because some tails contain NUL, where strlen would stop early.
    static const struct { const char *pszTail; size_t cchTail; bool fText; } s_aTails[] =
    {
        { "",                0, true },
        { "\x1a\x00",        2, true },     /* SUB, then a final NUL */
        { "\x1a",            1, true },
        { "\x04",            1, true },
        { "\x00",            1, true },     /* a final NUL */
        { "\x0b",            1, false },    /* vertical tab */
        { "\x00\x00",        2, false },    /* a NUL that is not last */
        { "\x1a\x20",        2, false },
        { "\x01",            1, false },
        { "\x7f\xc3\xa9",    3, true },
    };
    for (const auto &Tail : s_aTails)
    {
        std::string const strContent = strPem + std::string(Tail.pszTail, Tail.cchTail);
        Parsed Res = parse(strContent);
        EXPECT_EQ(Res.rc, VINF_SUCCESS);
        ASSERT_EQ(Res.vecSections.size(), 1u);
        // One byte of the tail decides for the whole content: with a vertical tab appended, the
        // intact PEM section in front is not reported and everything comes back raw.
        EXPECT_EQ(Res.vecSections[0].first, Tail.fText ? 0 : -1) << Tail.cchTail;
        /* PEM only skips the test. */
        Parsed ResPem = parse(strContent, RTCRPEM_F_PEM_ONLY);
        EXPECT_EQ(ResPem.rc, VINF_SUCCESS);
        ASSERT_EQ(ResPem.vecSections.size(), 1u);
        EXPECT_EQ(ResPem.vecSections[0].first, 0);
    }

    /* DER content: one raw section, or nothing with PEM only. */
    std::string const strDer("\x30\x06\x02\x01\x05\x06\x01\x2a", 8);
    Parsed Res = parse(strDer);
    EXPECT_EQ(Res.rc, VINF_SUCCESS);
    ASSERT_EQ(Res.vecSections.size(), 1u);
    EXPECT_EQ(Res.vecSections[0].first, -1);
    EXPECT_EQ(Res.vecSections[0].second, strDer);
    EXPECT_EQ(parse(strDer, RTCRPEM_F_PEM_ONLY).rc, VWRN_NOT_FOUND);
}

TEST(CrPem, SeveralSectionsAndBadBase64)
{
    std::string const strContent =
        "-----BEGIN CERTIFICATE-----\nAAECAwQ=\n-----END CERTIFICATE-----\n"
        "some text between\n"
        "-----BEGIN X509 CERTIFICATE-----\nSGVs\nbG8=\n-----END X509 CERTIFICATE-----\n"
        "-----BEGIN CERTIFICATE-----\nAAEC*AwQ=\n-----END CERTIFICATE-----\n";
    Parsed Res = parse(strContent, RTCRPEM_F_TOLERATE_BAD_BASE64);
    // Error codes are negative, so the negated one is a positive warning: the caller keeps the
    // sections and still learns that one was bad.
    EXPECT_EQ(Res.rc, -VERR_INVALID_BASE64_ENCODING);
    ASSERT_EQ(Res.vecSections.size(), 3u);
    EXPECT_EQ(Res.vecSections[0], std::make_pair(0, g_strBytes));
    EXPECT_EQ(Res.vecSections[1], std::make_pair(2, std::string("Hello")));
    EXPECT_EQ(Res.vecSections[2].first, 0);
    // The '*' in the body is not a Base64 character. The section keeps its marker but has no data
    // pointer.
    EXPECT_FALSE(Res.vecHasData[2]);

    Res = parse(strContent);
    // Without tolerance one bad body fails the whole parse, and the two good sections before it
    // are not returned either.
    EXPECT_EQ(Res.rc, VERR_INVALID_BASE64_ENCODING);
    EXPECT_TRUE(Res.vecSections.empty());

    /* An empty body is a section of no bytes; a trailing BEGIN without END is ignored. */
    Res = parse("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n"
                "-----BEGIN CERTIFICATE-----\nAAECAwQ=\n-----END CERTIFICATE-----\n"
                "-----BEGIN CERTIFICATE-----\nAAECAwQ=\n");
    EXPECT_EQ(Res.rc, VINF_SUCCESS);
    ASSERT_EQ(Res.vecSections.size(), 2u);
    EXPECT_EQ(Res.vecSections[0], std::make_pair(0, std::string()));
    EXPECT_EQ(Res.vecSections[1], std::make_pair(0, g_strBytes));
}

TEST(CrPem, EmptyContentAndFlags)
{
    PCRTCRPEMSECTION pHead = (PCRTCRPEMSECTION)(uintptr_t)1;
    // Empty content is answered before the flags are looked at: 0x80 passes here, while one byte
    // of content with 0x4 is refused below.
    EXPECT_EQ(RTCrPemParseContent("", 0, 0x80, g_aMarkers, 3, &pHead, NULL), VINF_EOF);
    EXPECT_EQ(pHead, nullptr);
    EXPECT_EQ(RTCrPemParseContent("x", 1, 0x4, g_aMarkers, 3, &pHead, NULL), VERR_INVALID_FLAGS);
    EXPECT_EQ(pHead, nullptr);
    // The flags are checked before the file is opened, otherwise this path would give
    // VERR_FILE_NOT_FOUND.
    EXPECT_EQ(RTCrPemReadFile("/nonexistent", 0x4, g_aMarkers, 3, &pHead, NULL), VERR_INVALID_FLAGS);
    EXPECT_EQ(RTCrPemFreeSections(NULL), VINF_SUCCESS);

    /* The certificate marker list. */
    ASSERT_EQ(g_cRTCrX509CertificateMarkers, 1u);
    ASSERT_EQ(g_aRTCrX509CertificateMarkers[0].cWords, 1u);
    EXPECT_STREQ(g_aRTCrX509CertificateMarkers[0].paWords[0].pszWord, "CERTIFICATE");
    EXPECT_EQ(g_aRTCrX509CertificateMarkers[0].paWords[0].cchWord, 11u);
}

TEST(CrPem, ReadFileAndFindFirst)
{
    // A writable array, because mkstemp replaces the six X characters in place.
    char szPath[] = "/tmp/kivort-pem-XXXXXX";
    int fd = mkstemp(szPath);
    ASSERT_GE(fd, 0);
    std::string const strContent = "junk\n-----BEGIN CERTIFICATE-----\nAAECAwQ=\n-----END CERTIFICATE-----\n";
    ASSERT_EQ(write(fd, strContent.data(), strContent.size()), (ssize_t)strContent.size());
    close(fd);

    PCRTCRPEMSECTION pHead = NULL;
    ASSERT_EQ(RTCrPemReadFile(szPath, 0, g_aRTCrX509CertificateMarkers, g_cRTCrX509CertificateMarkers, &pHead, NULL),
              VINF_SUCCESS);
    ASSERT_NE(pHead, nullptr);
    EXPECT_EQ(pHead->pMarker, &g_aRTCrX509CertificateMarkers[0]);
    EXPECT_EQ(std::string((const char *)pHead->pbData, pHead->cbData), g_strBytes);
    EXPECT_EQ(pHead->pNext, nullptr);
    RTCrPemFreeSections(pHead);
    // Removing the file now also sets up the failing read below, which uses the same path.
    unlink(szPath);

    char szMsg[256];
    RTERRINFO ErrInfo;
    RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
    EXPECT_EQ(RTCrPemReadFile(szPath, 0, g_aMarkers, 3, &pHead, &ErrInfo), VERR_FILE_NOT_FOUND);
    EXPECT_EQ(pHead, nullptr);
    // rfind with position 0 is a prefix test. The status text between prefix and path is left
    // open.
    EXPECT_EQ(std::string(szMsg).rfind("RTFileReadAllEx failed with ", 0), 0u) << szMsg;
    EXPECT_NE(std::string(szMsg).find(std::string(" on '") + szPath + "'"), std::string::npos) << szMsg;

    const char *psz = RTCrPemFindFirstSectionInContent(strContent.data(), strContent.size(), g_aMarkers, 3);
    // The result points into the caller's buffer at the BEGIN line, past the five bytes of "junk"
    // and its newline.
    EXPECT_EQ(psz, strContent.data() + 5);
    EXPECT_EQ(RTCrPemFindFirstSectionInContent("no pem here at all", 18, g_aMarkers, 3), nullptr);
    // The length bounds the search: only the five dashes are offered, although the literal goes
    // on.
    EXPECT_EQ(RTCrPemFindFirstSectionInContent("-----BEGIN CERTIFICATE-----", 5, g_aMarkers, 3), nullptr);
}
