/*
 * Tests of the S3 client against a small S3-like HTTP server on 127.0.0.1
 * run by the test: each request's method, path, headers and body are
 * recorded (the signature checked with OpenSSL's HMAC over the expected
 * string to sign, the date against the clock) and answered with the status
 * and body a test sets; the server runs on the loopback helper of the HTTP
 * tests.  Buckets are addressed as "bucket.localhost:PORT", which libcurl
 * resolves to the loopback address itself.
 */
#include <gtest/gtest.h>

#include <nelk/s3.h>
#include <nelk/err.h>
#include <nelk/file.h>

#include "../file/file-testdir.h"
#include "../http/loopback.h"
#include "../test-readfile.h"
#include "../test-startup.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/** One request the server received. */
struct S3Request
{
    std::string strMethod;
    std::string strPath;
    // Keyed by the name exactly as sent, so lookups depend on upper and lower case. A repeated
    // header keeps its last value.
    std::map<std::string, std::string> Headers;
    std::string strBody;
};

/** An S3-like server answering every request with the status and body set, over the loopback test server. */
class S3TestServer
{
public:
    S3TestServer()
        : m_pServer(new LoopbackServer([this](int fd, const std::string &strHead) { handle(fd, strHead); }))
    {
        // Remembered here so that host() still works after stop() has destroyed the server.
        m_uPort = m_pServer->port();
    }

    /** Stops serving: later connections are refused. */
    void stop() { m_pServer.reset(); }

    std::string host() const { return "localhost:" + std::to_string(m_uPort); }

    // The answer stays in force for all later requests until the next call, so a test sets it
    // before calling the client.
    void answer(int iStatus, const std::string &strBody = std::string())
    {
        // Status and body change under one lock, so a request cannot get the status of one answer
        // with the body of another.
        std::lock_guard<std::mutex> Lock(m_Mutex);
        m_iStatus = iStatus;
        m_strBody = strBody;
    }

    std::vector<S3Request> requests()
    {
        // The caller gets a copy made under the lock and can read it while the server goes on
        // recording.
        std::lock_guard<std::mutex> Lock(m_Mutex);
        return m_aRequests;
    }

    S3Request last()
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        // Without any request this returns an empty one, so a test fails on its comparisons
        // instead of reading the end of an empty vector.
        return m_aRequests.empty() ? S3Request() : m_aRequests.back();
    }

private:
    /** Records the request (reading the rest of a Content-Length body) and sends the answer. */
    void handle(int fd, const std::string &strIn)
    {
        // strIn must hold the complete head with its closing blank line, and may already contain
        // the first bytes of the body. Adding 4 skips the blank line's "\r\n\r\n".
        size_t const offBody = strIn.find("\r\n\r\n") + 4;
        std::string const strHead = strIn.substr(0, offBody - 4);
        S3Request Req;
        // Starts at the end of the request line, so that line is not taken for a header. A head
        // without headers has no line break and skips the loop.
        size_t offLine = strHead.find("\r\n");
        Req.strMethod = strHead.substr(0, strHead.find(' '));
        Req.strPath   = LoopbackServer::requestPath(strHead);
        while (offLine != std::string::npos)
        {
            // offLine always points at the line break before the header. With breaks at 14 and 31
            // the header is the 15 characters from 16 on. The last header has no break after it,
            // as the head was cut there, and takes the rest.
            size_t const offNext = strHead.find("\r\n", offLine + 2);
            std::string const strLine = strHead.substr(offLine + 2, offNext == std::string::npos ? std::string::npos
                                                                                                  : offNext - offLine - 2);
            // Splits at the first colon followed by a space, so "Host: b.localhost:8080" keeps its
            // port in the value.
            size_t const offColon = strLine.find(": ");
            if (offColon != std::string::npos)
                Req.Headers[strLine.substr(0, offColon)] = strLine.substr(offColon + 2);
            offLine = offNext;
        }
        auto const itLength = Req.Headers.find("Content-Length");
        // A request without the header, such as a plain GET, is taken to have no body.
        size_t const cbBody = itLength != Req.Headers.end() ? std::stoul(itLength->second) : 0;
        Req.strBody = strIn.substr(offBody);
        // A body may arrive in many pieces, and the bytes that came with the head already count
        // towards its length.
        while (Req.strBody.size() < cbBody)
        {
            pollfd Pfd = { fd, POLLIN, 0 };
            // Each piece may take up to five seconds. After that the request is dropped, neither
            // recorded nor answered, so a stalled client cannot hang the test.
            if (poll(&Pfd, 1, 5000) <= 0)
                return;
            char    abBuf[65536];
            ssize_t cb = recv(fd, abBuf, sizeof(abBuf), 0);
            // Zero means the client closed the connection before sending the whole body.
            if (cb <= 0)
                return;
            Req.strBody.append(abBuf, (size_t)cb);
        }

        int iStatus;
        std::string strBody;
        {
            std::lock_guard<std::mutex> Lock(m_Mutex);
            // Recorded before the answer goes out, so once a client call has returned its result,
            // last() already shows the request.
            m_aRequests.push_back(Req);
            // The answer is copied so that sending, which may block on a slow client, happens
            // without the lock.
            iStatus = m_iStatus;
            strBody = m_strBody;
        }
        // Content-Length tells the client where the body ends: "<Error/>" with status 404 is
        // announced as 8 bytes. The "X" only fills the place of the reason text.
        std::string strOut = "HTTP/1.1 " + std::to_string(iStatus) + " X\r\nContent-Length: "
                           + std::to_string(strBody.size()) + "\r\nConnection: close\r\n\r\n" + strBody;
        size_t off = 0;
        while (off < strOut.size())
        {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
            // closed by the client, as after a cancelled download, into an error return instead of
            // a signal that would end the test program.
            ssize_t cb = send(fd, strOut.data() + off, strOut.size() - off, MSG_NOSIGNAL);
            if (cb <= 0)
                break;
            off += (size_t)cb;
        }
    }

    std::mutex                      m_Mutex;
    int                             m_iStatus = 200;
    std::string                     m_strBody;
    std::vector<S3Request>          m_aRequests;
    uint16_t                        m_uPort = 0;
    // Declared last on purpose of order: it is created after, and destroyed before, the mutex and
    // the data that its handler uses.
    std::unique_ptr<LoopbackServer> m_pServer;
};

// Used both to create the client and to compute the expected signature, so the two sides always
// sign with the same pair.
const char g_szAccess[] = "AKIDEXAMPLE";
const char g_szSecret[] = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

/** The Authorization header expected for a string to sign. */
std::string expectedAuth(const std::string &strToSign)
{
    unsigned char abMac[EVP_MAX_MD_SIZE];
    unsigned int  cbMac = 0;
    HMAC(EVP_sha1(), g_szSecret, (int)strlen(g_szSecret), (const unsigned char *)strToSign.data(), strToSign.size(),
         abMac, &cbMac);
    unsigned char abB64[64];
    // SHA-1 gives 20 bytes, which become 28 base64 characters. The returned count leaves out the
    // closing NUL, and 64 bytes have room for both.
    int cch = EVP_EncodeBlock(abB64, abMac, (int)cbMac);
    return std::string("AWS ") + g_szAccess + ":" + std::string((const char *)abB64, (size_t)cch);
}

/** Checks a request's Host, Date (against the clock) and signature for @a strResource and @a strContentType. */
void checkSigned(const S3Request &Req, const std::string &strHost, const std::string &strResource,
                 const std::string &strContentType = std::string())
{
    auto const itHost = Req.Headers.find("Host");
    // A failed ASSERT leaves only this helper, not the test that called it; here it prevents
    // reading through the end iterator.
    ASSERT_NE(itHost, Req.Headers.end());
    EXPECT_EQ(itHost->second, strHost);

    auto const itDate = Req.Headers.find("Date");
    ASSERT_NE(itDate, Req.Headers.end());
    std::string const &strDate = itDate->second;
    /* The exact form: parsed and printed again it is the same text, and the weekday fits the date. */
    struct tm Tm = {};
    // Parsing stops after the seconds. The rest of the text, the zone included, is checked by
    // printing the date again below.
    ASSERT_NE(strptime(strDate.c_str(), "%a, %d %b %Y %H:%M:%S", &Tm), nullptr) << strDate;
    // timegm reads the fields as UTC, so the result does not depend on the time zone of the
    // machine.
    time_t const tDate = timegm(&Tm);
    // Ten seconds either way leave room for a slow run, while a date in local time would be off by
    // far more in most zones.
    EXPECT_LE(llabs((long long)(time(NULL) - tDate)), 10LL) << strDate;
    struct tm TmCheck;
    // The weekday is computed from the time, not taken from the header, so a wrong day name shows
    // up in the comparison.
    gmtime_r(&tDate, &TmCheck);
    char szDate[64];
    strftime(szDate, sizeof(szDate), "%a, %d %b %Y %H:%M:%S UTC", &TmCheck);
    EXPECT_EQ(strDate, szDate);

    auto const itAuth = Req.Headers.find("Authorization");
    ASSERT_NE(itAuth, Req.Headers.end());
    // The second line, for a body checksum, is always empty here. A key listing signs "GET", two
    // empty lines, the date and "/b/"; an upload has "octet-stream" on the third line. The date is
    // the one received, so the check does not depend on when it runs.
    std::string const strToSign = Req.strMethod + "\n\n" + strContentType + "\n" + strDate + "\n" + strResource;
    EXPECT_EQ(itAuth->second, expectedAuth(strToSign)) << strToSign;
}

void writeFile(const std::string &strPath, const std::string &strData)
{
    // Leaving the function closes the stream, so the data is in the file before a test uploads it.
    std::ofstream f(strPath, std::ios::binary);
    f << strData;
}

// Each test has its own server and client. The server is a member and so listens before SetUp asks
// for its address, and it outlives the client that TearDown destroys.
class S3 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(RTS3Create(&m_hS3, g_szAccess, g_szSecret, m_Server.host().c_str(), "kivort-s3-test/1.0"),
                  VINF_SUCCESS);
    }
    void TearDown() override { RTS3Destroy(m_hS3); }

    S3TestServer m_Server;
    RTS3CLIENT   m_hS3 = NIL_RTS3CLIENT;
};

} /* namespace */


TEST(S3Client, CreateAndHandleChecks)
{
    RTS3CLIENT hS3 = NIL_RTS3CLIENT;
    EXPECT_EQ(RTS3Create(NULL, "a", "s", "h", NULL), VERR_INVALID_POINTER);
    EXPECT_EQ(RTS3Create(&hS3, "a", "s", NULL, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTS3Create(&hS3, "a", "s", "", NULL), VERR_INVALID_PARAMETER);
    // None of the failed calls may have written to the handle.
    EXPECT_EQ(hS3, NIL_RTS3CLIENT);

    /* Destroying or setting a callback on a nil or bad handle is ignored. */
    RTS3Destroy(NIL_RTS3CLIENT);
    // Readable memory whose first word does not mark a client, so a function can look at it and
    // still has to reject it.
    uint32_t au32Fake[32] = { 0x12345678 };
    RTS3CLIENT const hBad = (RTS3CLIENT)au32Fake;
    RTS3Destroy(hBad);
    RTS3SetProgressCallback(hBad, NULL, NULL);

    // Preset to a value that is not null, to show that a bad handle leaves the output pointers
    // alone. A reply that cannot be parsed sets them to null instead.
    PRTS3BUCKETREC pBuckets = (PRTS3BUCKETREC)au32Fake;
    PRTS3KEYREC    pKeys    = (PRTS3KEYREC)au32Fake;
    EXPECT_EQ(RTS3GetBuckets(hBad, &pBuckets), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTS3GetBucketKeys(hBad, "b", &pKeys), VERR_INVALID_HANDLE);
    EXPECT_EQ(pBuckets, (PRTS3BUCKETREC)au32Fake);
    EXPECT_EQ(pKeys, (PRTS3KEYREC)au32Fake);
    EXPECT_EQ(RTS3CreateBucket(hBad, "b"), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTS3DeleteBucket(hBad, "b"), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTS3DeleteKey(hBad, "b", "k"), VERR_INVALID_HANDLE);
    // The local path does not exist either, so this code shows that the handle is checked before
    // the file is opened.
    EXPECT_EQ(RTS3GetKey(hBad, "b", "k", "/nonexistent/x"), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTS3PutKey(hBad, "b", "k", "/nonexistent/x"), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTS3GetBuckets(NIL_RTS3CLIENT, &pBuckets), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTS3BucketsDestroy(NULL), VINF_SUCCESS);
    EXPECT_EQ(RTS3KeysDestroy(NULL), VINF_SUCCESS);

    ASSERT_EQ(RTS3Create(&hS3, "a", "s", "localhost", NULL), VINF_SUCCESS);
    // The rejected calls left the memory behind the bad handle unchanged.
    EXPECT_EQ(au32Fake[0], 0x12345678U);
    RTS3Destroy(hS3);
}

TEST_F(S3, GetBuckets)
{
    // The foreign element between the two buckets must be skipped without breaking the list, and
    // the empty date tests a field that is there but has no text.
    m_Server.answer(200,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ListAllMyBucketsResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">\n"
        "  <Owner><ID>1234</ID><DisplayName>me</DisplayName></Owner>\n"
        "  <Buckets>\n"
        "    <Bucket><Name>alpha</Name><CreationDate>2006-02-03T16:45:09.000Z</CreationDate></Bucket>\n"
        "    <Other/>\n"
        "    <Bucket><Name>beta</Name><CreationDate></CreationDate></Bucket>\n"
        "  </Buckets>\n"
        "</ListAllMyBucketsResult>\n");
    PRTS3BUCKETREC pBuckets = NULL;
    ASSERT_EQ(RTS3GetBuckets(m_hS3, &pBuckets), VINF_SUCCESS);
    ASSERT_NE(pBuckets, nullptr);
    // The list is doubly linked in document order, and null ends it on both sides.
    EXPECT_EQ(pBuckets->pPrev, nullptr);
    EXPECT_STREQ(pBuckets->pszName, "alpha");
    EXPECT_STREQ(pBuckets->pszCreationDate, "2006-02-03T16:45:09.000Z");
    PRTS3BUCKETREC pSecond = pBuckets->pNext;
    ASSERT_NE(pSecond, nullptr);
    EXPECT_EQ(pSecond->pPrev, pBuckets);
    EXPECT_EQ(pSecond->pNext, nullptr);
    EXPECT_STREQ(pSecond->pszName, "beta");
    // An empty element gives a null pointer, not an empty string, so code that reads the date must
    // check for it.
    EXPECT_EQ(pSecond->pszCreationDate, nullptr);
    EXPECT_EQ(RTS3BucketsDestroy(pBuckets), VINF_SUCCESS);

    S3Request const Req = m_Server.last();
    EXPECT_EQ(Req.strMethod, "GET");
    EXPECT_EQ(Req.strPath, "/");
    EXPECT_EQ(Req.Headers.at("User-Agent"), "kivort-s3-test/1.0");
    // Listing all buckets involves no single bucket, so the host has no prefix and the signed
    // resource is just "/".
    checkSigned(Req, m_Server.host(), "/");
}

TEST_F(S3, ListingsThatAreNotListings)
{
    // The root element decides: a wrong one is a parse error even if it contains "Buckets". The
    // right one without "Buckets" is a success with an empty list.
    static const struct { const char *pszBody; int rc; } s_aCases[] =
    {
        { "<ListBucketResult><Buckets/></ListBucketResult>", VERR_PARSE_ERROR },
        { "not xml at all", VERR_PARSE_ERROR },
        { "", VERR_PARSE_ERROR },
        { "<ListAllMyBucketsResult><Owner/></ListAllMyBucketsResult>", VINF_SUCCESS },
        /* "Buckets" is found depth first below the root. */
        { "<ListAllMyBucketsResult><x><y><Buckets><Bucket><Name>deep</Name></Bucket></Buckets></y></x>"
          "<Buckets><Bucket><Name>late</Name></Bucket></Buckets></ListAllMyBucketsResult>", VINF_SUCCESS },
    };
    for (const auto &Case : s_aCases)
    {
        m_Server.answer(200, Case.pszBody);
        // Starts as a pointer that is not null, so the null expected below must have been written
        // by the call.
        PRTS3BUCKETREC pBuckets = (PRTS3BUCKETREC)(uintptr_t)0x1000;
        /* A body that is no XML is the caller's status only: libxml2 prints nothing. */
        testing::internal::CaptureStderr();
        EXPECT_EQ(RTS3GetBuckets(m_hS3, &pBuckets), Case.rc) << Case.pszBody;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << Case.pszBody;
        // Only one body yields entries. A null pNext shows that the search stops at the first
        // "Buckets" and does not add the later one.
        if (strstr(Case.pszBody, "deep"))
        {
            ASSERT_NE(pBuckets, nullptr);
            EXPECT_STREQ(pBuckets->pszName, "deep");
            EXPECT_EQ(pBuckets->pNext, nullptr);
            RTS3BucketsDestroy(pBuckets);
        }
        else
            EXPECT_EQ(pBuckets, nullptr) << Case.pszBody;
    }
    m_Server.answer(200, "<ListAllMyBucketsResult/>");
    PRTS3KEYREC pKeys = (PRTS3KEYREC)(uintptr_t)0x1000;
    // A bucket listing is well-formed XML but has the wrong root for a key listing, so it is
    // refused and the output set to null.
    EXPECT_EQ(RTS3GetBucketKeys(m_hS3, "b", &pKeys), VERR_PARSE_ERROR);
    EXPECT_EQ(pKeys, nullptr);
}

TEST_F(S3, BucketsFoundAtAnyDepthTheParserTakes)
{
    /* "Buckets" deep below the root (well inside what libxml2 parses) is still the one found. */
    std::string strBody = "<ListAllMyBucketsResult>";
    // With the root, "Buckets", "Bucket" and "Name" the nesting reaches 154 levels, so a search
    // that gives up after a few levels would fail.
    for (unsigned i = 0; i < 150; i++)
        strBody += "<n>";
    strBody += "<Buckets><Bucket><Name>deep</Name></Bucket></Buckets>";
    for (unsigned i = 0; i < 150; i++)
        strBody += "</n>";
    strBody += "</ListAllMyBucketsResult>";
    m_Server.answer(200, strBody);
    PRTS3BUCKETREC pBuckets = NULL;
    ASSERT_EQ(RTS3GetBuckets(m_hS3, &pBuckets), VINF_SUCCESS);
    ASSERT_NE(pBuckets, nullptr);
    EXPECT_STREQ(pBuckets->pszName, "deep");
    RTS3BucketsDestroy(pBuckets);
}

TEST_F(S3, GetBucketKeys)
{
    m_Server.answer(200,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
        "<Name>b</Name><IsTruncated>false</IsTruncated>"
        "<Contents><Key>disk1.vmdk</Key><LastModified>2009-10-12T17:50:30.000Z</LastModified>"
        "<Size>434234</Size></Contents>"
        "<Contents><Key>a.ovf</Key><LastModified>2009-10-13T00:00:00.000Z</LastModified>"
        "<Size>18446744073709551615</Size></Contents>"
        "</ListBucketResult>");
    PRTS3KEYREC pKeys = NULL;
    ASSERT_EQ(RTS3GetBucketKeys(m_hS3, "b", &pKeys), VINF_SUCCESS);
    ASSERT_NE(pKeys, nullptr);
    EXPECT_EQ(pKeys->pPrev, nullptr);
    EXPECT_STREQ(pKeys->pszName, "disk1.vmdk");
    EXPECT_STREQ(pKeys->pszLastModified, "2009-10-12T17:50:30.000Z");
    EXPECT_EQ(pKeys->cbFile, 434234U);
    ASSERT_NE(pKeys->pNext, nullptr);
    EXPECT_EQ(pKeys->pNext->pPrev, pKeys);
    EXPECT_EQ(pKeys->pNext->pNext, nullptr);
    EXPECT_STREQ(pKeys->pNext->pszName, "a.ovf");
    // The largest 64-bit value: a size read as a signed number could not reach it.
    EXPECT_EQ(pKeys->pNext->cbFile, UINT64_MAX);
    EXPECT_EQ(RTS3KeysDestroy(pKeys), VINF_SUCCESS);

    S3Request const Req = m_Server.last();
    EXPECT_EQ(Req.strMethod, "GET");
    EXPECT_EQ(Req.strPath, "/");
    // The bucket is named in the host and not in the path, yet the signed resource must contain
    // it: path "/" is signed as "/b/".
    checkSigned(Req, "b." + m_Server.host(), "/b/");
}

TEST_F(S3, ListingFieldsAreTheirElementsTextContent)
{
    /* A field is all the text inside its element, also that of nested elements and CDATA sections. */
    static const struct { const char *pszField, *pszName; } s_aCases[] =
    {
        { "plain",                            "plain" },
        { "a<i>x</i>c",                       "axc" },
        { "<b><c>deep</c></b>",               "deep" },
        { "<![CDATA[x<y]]>&amp;z",            "x<y&z" },
        { "a<!-- note -->b",                  "ab" },
    };
    // Each field text goes through both the key and the bucket listing, so the two must read text
    // by the same rule.
    for (const auto &Case : s_aCases)
    {
        m_Server.answer(200, std::string("<ListBucketResult><Contents><Key>") + Case.pszField
                             + "</Key><Size>1<x>2</x></Size></Contents></ListBucketResult>");
        PRTS3KEYREC pKeys = NULL;
        ASSERT_EQ(RTS3GetBucketKeys(m_hS3, "b", &pKeys), VINF_SUCCESS) << Case.pszField;
        ASSERT_NE(pKeys, nullptr);
        EXPECT_STREQ(pKeys->pszName, Case.pszName) << Case.pszField;
        // The size follows that rule as well: "1" and the nested "2" are joined to "12" before the
        // number is read.
        EXPECT_EQ(pKeys->cbFile, 12U) << Case.pszField;
        RTS3KeysDestroy(pKeys);

        m_Server.answer(200, std::string("<ListAllMyBucketsResult><Buckets><Bucket><Name>") + Case.pszField
                             + "</Name><CreationDate><d>2009</d>-10</CreationDate></Bucket></Buckets></ListAllMyBucketsResult>");
        PRTS3BUCKETREC pBuckets = NULL;
        ASSERT_EQ(RTS3GetBuckets(m_hS3, &pBuckets), VINF_SUCCESS) << Case.pszField;
        ASSERT_NE(pBuckets, nullptr);
        EXPECT_STREQ(pBuckets->pszName, Case.pszName) << Case.pszField;
        // Joined from the nested "2009" and the "-10" after it.
        EXPECT_STREQ(pBuckets->pszCreationDate, "2009-10") << Case.pszField;
        RTS3BucketsDestroy(pBuckets);
    }
}

TEST_F(S3, BucketsCreatedAndDeleted)
{
    m_Server.answer(200);
    EXPECT_EQ(RTS3CreateBucket(m_hS3, "b"), VINF_SUCCESS);
    S3Request Req = m_Server.last();
    EXPECT_EQ(Req.strMethod, "PUT");
    // The length must be sent even though there is no body.
    EXPECT_EQ(Req.Headers.at("Content-Length"), "0");
    EXPECT_EQ(Req.strBody, "");
    checkSigned(Req, "b." + m_Server.host(), "/b/");

    // Deleting succeeds with 204, while creating a bucket above succeeded with 200.
    m_Server.answer(204);
    EXPECT_EQ(RTS3DeleteBucket(m_hS3, "b"), VINF_SUCCESS);
    Req = m_Server.last();
    EXPECT_EQ(Req.strMethod, "DELETE");
    checkSigned(Req, "b." + m_Server.host(), "/b/");

    // Status 409 means something different for each operation. The 201 row shows that not every
    // status of the 200 range counts as success.
    static const struct { int iStatus; int rcCreate; int rcDelete; } s_aStatuses[] =
    {
        { 409, VERR_S3_BUCKET_ALREADY_EXISTS, VERR_S3_BUCKET_NOT_EMPTY },
        { 403, VERR_S3_ACCESS_DENIED,         VERR_S3_ACCESS_DENIED },
        { 404, VERR_S3_NOT_FOUND,             VERR_S3_NOT_FOUND },
        { 500, VERR_INTERNAL_ERROR,           VERR_INTERNAL_ERROR },
        { 201, VERR_INTERNAL_ERROR,           VERR_INTERNAL_ERROR },
    };
    for (const auto &Case : s_aStatuses)
    {
        m_Server.answer(Case.iStatus, "<Error/>");
        EXPECT_EQ(RTS3CreateBucket(m_hS3, "b"), Case.rcCreate) << Case.iStatus;
        EXPECT_EQ(RTS3DeleteBucket(m_hS3, "b"), Case.rcDelete) << Case.iStatus;
        PRTS3BUCKETREC pBuckets = NULL;
        // Listing has no meaning of its own for 409 and reports an internal error. The other rows
        // match deletion: 403 gives VERR_S3_ACCESS_DENIED for both.
        EXPECT_EQ(RTS3GetBuckets(m_hS3, &pBuckets), Case.rcDelete == VERR_S3_BUCKET_NOT_EMPTY ? VERR_INTERNAL_ERROR
                                                                                               : Case.rcDelete);
        EXPECT_EQ(pBuckets, nullptr);
    }

    /* A transfer without any answer is no 409 of the one before. */
    m_Server.answer(409);
    // Leaves a 409 behind as the client's last status. With the server stopped no new status
    // arrives, so a client that kept the old one would report it again.
    EXPECT_EQ(RTS3CreateBucket(m_hS3, "b"), VERR_S3_BUCKET_ALREADY_EXISTS);
    m_Server.stop();
    EXPECT_EQ(RTS3CreateBucket(m_hS3, "b"), VERR_INTERNAL_ERROR);
    EXPECT_EQ(RTS3DeleteBucket(m_hS3, "b"), VERR_INTERNAL_ERROR);
}

TEST_F(S3, KeysDownloadedUploadedAndDeleted)
{
    FileTestDir Dir;
    ASSERT_TRUE(Dir.ok());
    std::string strData(300000, '\0');
    // The low byte of i * 7 repeats every 256 bytes, and the shifted term adds 1 every 512. Byte 0
    // is 0 but byte 512 is 1, so blocks that are lost or swapped can be noticed.
    for (size_t i = 0; i < strData.size(); i++)
        strData[i] = (char)(i * 7 + (i >> 9));

    /* Download into a new file. */
    m_Server.answer(200, strData);
    std::string const strOut = Dir.file("out.bin");
    EXPECT_EQ(RTS3GetKey(m_hS3, "b", "dir/k.bin", strOut.c_str()), VINF_SUCCESS);
    EXPECT_EQ(readFile(strOut), strData);
    S3Request Req = m_Server.last();
    EXPECT_EQ(Req.strMethod, "GET");
    EXPECT_EQ(Req.strPath, "/dir/k.bin");
    // The request path has no bucket, but the signed resource puts "/b" in front of it.
    checkSigned(Req, "b." + m_Server.host(), "/b/dir/k.bin");

    /* An existing file fails before any request and stays as it was. */
    size_t const cRequests = m_Server.requests().size();
    EXPECT_EQ(RTS3GetKey(m_hS3, "b", "k", strOut.c_str()), VERR_ALREADY_EXISTS);
    EXPECT_EQ(m_Server.requests().size(), cRequests);
    EXPECT_EQ(readFile(strOut), strData);

    /* A failed download leaves no file. */
    m_Server.answer(404, "<Error><Code>NoSuchKey</Code></Error>");
    std::string const strMissing = Dir.file("missing.bin");
    EXPECT_EQ(RTS3GetKey(m_hS3, "b", "nope", strMissing.c_str()), VERR_S3_NOT_FOUND);
    // The error body the server sent must not remain as a file under the requested name.
    EXPECT_FALSE(RTFileExists(strMissing.c_str()));

    /* Upload of a 5-byte file. */
    std::string const strIn = Dir.file("in.txt");
    writeFile(strIn, "hello");
    m_Server.answer(200);
    EXPECT_EQ(RTS3PutKey(m_hS3, "b", "greeting", strIn.c_str()), VINF_SUCCESS);
    Req = m_Server.last();
    EXPECT_EQ(Req.strMethod, "PUT");
    EXPECT_EQ(Req.strPath, "/greeting");
    EXPECT_EQ(Req.Headers.at("Content-Length"), "5");
    EXPECT_EQ(Req.Headers.at("Content-Type"), "octet-stream");
    EXPECT_EQ(Req.strBody, "hello");
    // The content type is part of the signed text, so the header and the signature have to agree
    // on it.
    checkSigned(Req, "b." + m_Server.host(), "/b/greeting", "octet-stream");
    EXPECT_EQ(readFile(strIn), "hello");

    /* A larger upload arrives whole. */
    std::string const strBig = Dir.file("big.bin");
    writeFile(strBig, strData);
    // 300000 bytes exceed the server's 65536-byte buffer, so the body is put together from several
    // reads.
    EXPECT_EQ(RTS3PutKey(m_hS3, "b", "big", strBig.c_str()), VINF_SUCCESS);
    EXPECT_EQ(m_Server.last().strBody, strData);
    // A missing local file is reported with the file error, not with an S3 status.
    EXPECT_EQ(RTS3PutKey(m_hS3, "b", "k", Dir.file("none").c_str()), VERR_FILE_NOT_FOUND);

    m_Server.answer(204);
    EXPECT_EQ(RTS3DeleteKey(m_hS3, "b", "greeting"), VINF_SUCCESS);
    Req = m_Server.last();
    EXPECT_EQ(Req.strMethod, "DELETE");
    EXPECT_EQ(Req.strPath, "/greeting");
    checkSigned(Req, "b." + m_Server.host(), "/b/greeting");
    m_Server.answer(403);
    EXPECT_EQ(RTS3DeleteKey(m_hS3, "b", "greeting"), VERR_S3_ACCESS_DENIED);
}

namespace {
struct ProgressLog
{
    std::vector<unsigned> aPercent;
    // Handed back by the callback: 0 lets the transfer go on, 1 cancels it.
    int                   iReturn = 0;
};

// The user pointer must be a ProgressLog that lives as long as the callback is set.
int progressCallback(unsigned uPercent, void *pvUser)
{
    ProgressLog *pLog = (ProgressLog *)pvUser;
    pLog->aPercent.push_back(uPercent);
    return pLog->iReturn;
}
} /* namespace */

TEST_F(S3, ProgressAndCancel)
{
    FileTestDir Dir;
    ASSERT_TRUE(Dir.ok());
    // Large enough that the transfer takes many reads, which gives the callback a chance to run
    // before the end.
    std::string const strData(4 * 1024 * 1024, 'z');
    m_Server.answer(200, strData);

    ProgressLog Log;
    RTS3SetProgressCallback(m_hS3, progressCallback, &Log);
    std::string const strOut = Dir.file("a");
    EXPECT_EQ(RTS3GetKey(m_hS3, "b", "k", strOut.c_str()), VINF_SUCCESS);
    ASSERT_FALSE(Log.aPercent.empty());
    // Equal neighbours are allowed, since a percentage may be reported more than once; it just may
    // not go back.
    for (size_t i = 1; i < Log.aPercent.size(); i++)
        EXPECT_LE(Log.aPercent[i - 1], Log.aPercent[i]);
    EXPECT_EQ(Log.aPercent.back(), 100U);
    EXPECT_LE(Log.aPercent.back(), 100U);

    /* A callback answering 1 cancels; the partial download is removed. */
    ProgressLog Cancel;
    Cancel.iReturn = 1;
    // Replaces the earlier callback and its log. Both logs are locals while the client lives until
    // TearDown, so the callback is cleared before the test ends.
    RTS3SetProgressCallback(m_hS3, progressCallback, &Cancel);
    std::string const strOut2 = Dir.file("b");
    EXPECT_EQ(RTS3GetKey(m_hS3, "b", "k", strOut2.c_str()), VERR_S3_CANCELED);
    EXPECT_FALSE(RTFileExists(strOut2.c_str()));
    // Shows that the cancellation came from the callback, which must have run at least once.
    EXPECT_FALSE(Cancel.aPercent.empty());

    /* Without a callback nothing is reported. */
    RTS3SetProgressCallback(m_hS3, NULL, NULL);
    size_t const cBefore = Cancel.aPercent.size();
    // Also shows that a cancellation does not stick to the client. A new file name is needed
    // because a download refuses an existing file.
    EXPECT_EQ(RTS3GetKey(m_hS3, "b", "k", Dir.file("c").c_str()), VINF_SUCCESS);
    EXPECT_EQ(Cancel.aPercent.size(), cBefore);
}
