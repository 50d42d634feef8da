/*
 * HTTP client tests against servers on 127.0.0.1 started by the program: a
 * small HTTP server thread answering per path (bodies, status codes,
 * redirects, large and slow bodies, echoed request headers) and an
 * "openssl s_server -WWW" with certificates made by the openssl command line
 * for HTTPS.  The system certificate store is pointed at a test bundle
 * through PLATFORM_CA_BUNDLE.
 */
#include <nelk/http.h>

#include <nelk/crypto/store.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/strbase.h>

#include <gtest/gtest.h>

#include "test-startup.h"
#include "test-toolchain.h"
#include "loopback.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

/** The exact largest memory response. */
size_t const g_cbMaxMem = 0x3FFFFFE;

/** Sends everything; false when the peer went away. */
bool sendAll(int fd, const void *pv, size_t cb)
{
    // A large buffer may go out in several pieces, so the loop advances by whatever send()
    // accepted. MSG_NOSIGNAL matters because clients here hang up in mid-body (aborts, the size
    // limit): without it the resulting SIGPIPE would end the whole test program instead of giving
    // a false return.
    const char *pch = (const char *)pv;
    while (cb)
    {
        ssize_t cbSent = send(fd, pch, cb, MSG_NOSIGNAL);
        if (cbSent <= 0)
            return false;
        pch += cbSent;
        cb -= (size_t)cbSent;
    }
    return true;
}

/** A one-connection-at-a-time HTTP server on 127.0.0.1 answering by path. */
class TestHttpServer
{
public:
    // The handler passed to m_Server forwards to serve() and captures this, so the object must
    // stay where it was constructed.
    TestHttpServer() : m_Server([this](int fd, const std::string &strReq) { serve(fd, strReq); })
    {
    }

    std::string url(const std::string &strPath) const
    {
        return "http://127.0.0.1:" + std::to_string(m_Server.port()) + strPath;
    }

    /** Paths of the requests seen, with their method. */
    std::atomic<unsigned> m_cRequests{0};

private:
    static std::string headerValue(const std::string &strReq, const char *pszName)
    {
        std::string const strKey = std::string("\r\n") + pszName + ": ";
        size_t off = strReq.find(strKey);
        if (off == std::string::npos)
            return "<none>";
        off += strKey.size();
        return strReq.substr(off, strReq.find("\r\n", off) - off);
    }

    void serve(int fd, const std::string &strReq)
    {
        // Counted before anything is answered, so once a client call has received its response the
        // count already includes it. HandleIsCheckedBeforeTheOutputs relies on that.
        m_cRequests++;
        bool const fHead = strReq.compare(0, 5, "HEAD ") == 0;
        std::string const strPath = LoopbackServer::requestPath(strReq);

        // Builds a whole response with a correct Content-Length. Text in strExtra must end with
        // "\r\n", since the blank line that closes the headers is added straight after it.
        auto answer = [&](const char *pszStatus, const std::string &strBody, const std::string &strExtra = "")
        {
            // The length is that of the full body even for HEAD, where the body itself is left out
            // below.
            std::string strResp = std::string("HTTP/1.1 ") + pszStatus + "\r\nContent-Length: "
                                + std::to_string(strBody.size()) + "\r\nConnection: close\r\nX-Test: yes\r\n"
                                + strExtra + "\r\n";
            if (!fHead)
                strResp += strBody;
            sendAll(fd, strResp.data(), strResp.size());
        };

        if (strPath == "/hello")
            answer("200 OK", "hello world");
        else if (strPath == "/empty")
            answer("200 OK", "");
        else if (strPath == "/nocontent")
            sendAll(fd, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", 46);
        else if (strPath == "/ua")
            answer("200 OK", headerValue(strReq, "User-Agent"));
        else if (strPath == "/custom")
            answer("200 OK", headerValue(strReq, "X-Custom"));
        else if (strPath == "/301")
            answer("301 Moved Permanently", "moved", "Location: " + url("/hello") + "\r\n");
        else if (strPath == "/301-noloc")
            answer("301 Moved Permanently", "moved");
        else if (strPath.compare(0, 9, "/301-len/") == 0)
        {
            /* A location of the given total length. */
            std::string strLoc = url("/");
            // The requested number is the total length, so the base URL is subtracted first. With
            // a five-digit port url("/") has 23 characters, and "/301-len/2047" appends 2024 times
            // 'a'. The number must be at least the length of the base URL.
            strLoc.append(strtoull(strPath.c_str() + 9, NULL, 0) - strLoc.size(), 'a');
            answer("301 Moved Permanently", "moved", "Location: " + strLoc + "\r\n");
        }
        else if (strPath == "/302")
            answer("302 Found", "found", "Location: " + url("/hello") + "\r\n");
        else if (strPath == "/400")
            answer("400 Bad Request", "bad");
        else if (strPath == "/403")
            answer("403 Forbidden", "no");
        else if (strPath == "/404")
            answer("404 Not Found", "gone");
        else if (strPath == "/500")
            answer("500 Internal Server Error", "oops");
        else if (strPath.compare(0, 6, "/size/") == 0 || strPath.compare(0, 8, "/nosize/") == 0)
        {
            /* A body of the given size, with or without a Content-Length. */
            bool const fLength = strPath[1] == 's';
            size_t cbBody = strtoull(strPath.c_str() + (fLength ? 6 : 8), NULL, 0);
            std::string strHdr = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
            if (fLength)
                strHdr += "Content-Length: " + std::to_string(cbBody) + "\r\n";
            strHdr += "\r\n";
            if (!sendAll(fd, strHdr.data(), strHdr.size()))
                return;
            // One 1 MiB block of repeating letters is sent over and over, so byte i of the body is
            // 'a' + i % (1 << 20) % 26. The alphabet does not divide the block evenly: a block
            // ends in 'v' and the next starts again at 'a'. Tests that check content must use the
            // same formula.
            std::vector<char> abChunk(1 << 20);
            for (size_t i = 0; i < abChunk.size(); i++)
                abChunk[i] = (char)('a' + i % 26);
            size_t off = 0;
            while (off < cbBody)
            {
                // The last piece is cut to what remains: a body of 3 * 1048576 + 77 bytes goes out
                // as three full blocks and one of 77.
                size_t cb = std::min(abChunk.size(), cbBody - off);
                if (!sendAll(fd, abChunk.data(), cb))
                    return;
                off += cb;
            }
        }
        else if (strPath == "/slow")
        {
            /* Trickles a large announced body until the client goes away or the server stops. */
            std::string strHdr = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 100000000\r\n\r\n";
            if (!sendAll(fd, strHdr.data(), strHdr.size()))
                return;
            // Ten bytes every 10 ms would need more than a day for the announced 100000000, so in
            // practice the transfer ends through the client hanging up or the server stopping. The
            // stop check keeps a client that stays connected from holding up the shutdown.
            while (!m_Server.stopping())
            {
                if (!sendAll(fd, "0123456789", 10))
                    return;
                usleep(10000);
            }
        }
        else
            answer("404 Not Found", "");
    }

    // Declared after m_cRequests on purpose: members are built in this order and destroyed in
    // reverse, so the counter exists before the handler can run and outlives the server that calls
    // it.
    LoopbackServer      m_Server;
};


/** Runs a shell command; true on exit status 0. */
bool runCmd(const std::string &strCmd)
{
    // The redirection is appended to the text, so it covers the last command in strCmd; callers
    // pass a single command.
    return std::system((strCmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Reads the file in binary, byte for byte. A file that cannot be opened gives an empty string, the
// same as an empty file.
std::string readFile(const std::string &strPath)
{
    std::ifstream In(strPath, std::ios::binary);
    std::stringstream Ss;
    Ss << In.rdbuf();
    return Ss.str();
}

/** Requests must go straight to 127.0.0.1: no proxy from the environment. */
void unsetProxyEnv()
{
    for (const char *psz : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY" })
        unsetenv(psz);
}

/** Number of the client's temporary files ("NELK-*.tmp") in a directory. */
unsigned countTempFiles(const std::string &strDir)
{
    // Entries are matched by the "NELK-" prefix alone, and a directory that cannot be opened
    // counts as 0.
    unsigned c = 0;
    if (DIR *pDir = opendir(strDir.c_str()))
    {
        while (dirent *pEnt = readdir(pDir))
            if (strncmp(pEnt->d_name, "NELK-", 5) == 0)
                c++;
        closedir(pDir);
    }
    return c;
}


// Shares one plain HTTP server among the tests of the suite, while each test gets a client handle
// of its own. Headers, callbacks and a kept redirect location therefore do not carry over from one
// test to the next.
class HttpTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Done before the server and the first client handle exist, so no request can pick up a
        // proxy setting.
        unsetProxyEnv();
        s_pServer = new TestHttpServer();
    }

    static void TearDownTestSuite()
    {
        delete s_pServer;
        s_pServer = NULL;
    }

    void SetUp() override
    {
        ASSERT_EQ(RTHttpCreate(&m_hHttp), VINF_SUCCESS);
    }

    void TearDown() override
    {
        // GoogleTest runs this even when the assertion in SetUp() failed; the handle is then
        // whatever RTHttpCreate left in it, NIL_RTHTTP if it wrote nothing.
        RTHttpDestroy(m_hHttp);
    }

    /** GET as text; the text or "<null>". */
    int getText(const std::string &strPath, std::string *pstrText)
    {
        // The pointer starts as a non-null junk value to prove that the getter writes its output
        // on failure too. If it did not, building the string below would read address 1.
        char *psz = (char *)0x1;
        int rc = RTHttpGetText(m_hHttp, s_pServer->url(strPath).c_str(), &psz);
        *pstrText = psz ? std::string(psz) : std::string("<null>");
        // The text has been copied by now, so the response can go back to the client library.
        // After a failed request this passes NULL.
        RTHttpFreeResponseText(psz);
        return rc;
    }

    static TestHttpServer *s_pServer;
    RTHTTP m_hHttp = NIL_RTHTTP;
};

TestHttpServer *HttpTest::s_pServer = NULL;


TEST_F(HttpTest, TextAndBinaryBodies)
{
    // A successful empty body differs by getter: the text form gives an allocated empty string,
    // the binary form a null pointer with size 0. The 204 answer, which has no Content-Length at
    // all, must behave like the empty 200 as text.
    std::string str;
    EXPECT_EQ(getText("/hello", &str), VINF_SUCCESS);
    EXPECT_EQ(str, "hello world");

    void *pv = NULL;
    size_t cb = 0;
    ASSERT_EQ(RTHttpGetBinary(m_hHttp, s_pServer->url("/hello").c_str(), &pv, &cb), VINF_SUCCESS);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(cb, 11u);
    // Twelve bytes are compared although cb is 11: the twelfth is the literal's terminator, which
    // the response must have as well without counting it.
    EXPECT_EQ(memcmp(pv, "hello world", 12), 0); /* terminated after the data */
    RTHttpFreeResponse(pv);

    /* An empty 200 answer: an empty string as text, nothing as binary. */
    EXPECT_EQ(getText("/empty", &str), VINF_SUCCESS);
    EXPECT_EQ(str, "");
    // Both outputs start non-zero, so the checks below show that the call cleared them rather than
    // left them alone.
    pv = (void *)0x1;
    cb = 1;
    EXPECT_EQ(RTHttpGetBinary(m_hHttp, s_pServer->url("/empty").c_str(), &pv, &cb), VINF_SUCCESS);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(cb, 0u);

    EXPECT_EQ(getText("/nocontent", &str), VINF_SUCCESS);
    EXPECT_EQ(str, "");
}

TEST_F(HttpTest, StatusMapping)
{
    // 302 and 500 have no status of their own and end up in the general VERR_HTTP_CURL_ERROR. In
    // particular 302 is not reported as a redirect, though the server sends a Location with it.
    static const struct { const char *pszPath; int rc; } s_aCases[] =
    {
        { "/400", VERR_HTTP_BAD_REQUEST },
        { "/403", VERR_HTTP_ACCESS_DENIED },
        { "/404", VERR_HTTP_NOT_FOUND },
        { "/302", VERR_HTTP_CURL_ERROR },
        { "/500", VERR_HTTP_CURL_ERROR },
    };
    for (auto const &Case : s_aCases)
    {
        std::string str;
        EXPECT_EQ(getText(Case.pszPath, &str), Case.rc) << Case.pszPath;
        EXPECT_EQ(str, "<null>") << Case.pszPath;

        // The binary getter must give the same status as the text getter and reset both outputs,
        // which start as non-zero junk for that reason.
        void *pv = (void *)0x1;
        size_t cb = 1;
        EXPECT_EQ(RTHttpGetBinary(m_hHttp, s_pServer->url(Case.pszPath).c_str(), &pv, &cb), Case.rc);
        EXPECT_EQ(pv, nullptr);
        EXPECT_EQ(cb, 0u);
    }
}

TEST_F(HttpTest, TransferFailures)
{
    /* Nothing listens on the port of a socket that was bound and closed. */
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0, so bind() lets the kernel choose a free one and getsockname() reads
    // back which. After the close a connection attempt there is refused.
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, (sockaddr *)&Addr, sizeof(Addr)), 0);
    socklen_t cbAddr = sizeof(Addr);
    getsockname(fd, (sockaddr *)&Addr, &cbAddr);
    close(fd);
    std::string const strUrl = "http://127.0.0.1:" + std::to_string(ntohs(Addr.sin_port)) + "/";

    char *psz = NULL;
    EXPECT_EQ(RTHttpGetText(m_hHttp, strUrl.c_str(), &psz), VERR_HTTP_COULDNT_CONNECT);
    EXPECT_EQ(psz, nullptr);
    // The bracket of the IPv6 literal is never closed, so no host can be taken from the URL; the
    // client reports this as a host that was not found.
    EXPECT_EQ(RTHttpGetText(m_hHttp, "http://[::1/", &psz), VERR_HTTP_HOST_NOT_FOUND);
    EXPECT_EQ(psz, nullptr);
    // An unknown scheme is told apart from a bad host or a refused connection, although the
    // address itself is valid.
    EXPECT_EQ(RTHttpGetText(m_hHttp, "gopherx://127.0.0.1/", &psz), VERR_NOT_SUPPORTED);
}

TEST_F(HttpTest, InvalidHandles)
{
    char *psz = NULL;
    void *pv = NULL;
    size_t cb = 0;
    // These values cannot be live handles: null, an address in the first page, and 2^48, which
    // lies above the usual user address range. They have to be turned down by value alone, because
    // reading memory through them would crash.
    for (RTHTTP h : { (RTHTTP)NULL, (RTHTTP)(uintptr_t)0x800, (RTHTTP)(uintptr_t)(UINT64_C(1) << 48) })
    {
        EXPECT_EQ(RTHttpGetText(h, "http://127.0.0.1/", &psz), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTHttpGetBinary(h, "http://127.0.0.1/", &pv, &cb), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTHttpGetFile(h, "http://127.0.0.1/", "/nonexistent/x"), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTHttpAbort(h), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTHttpSetCAFile(h, NULL), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTHttpSetHeaders(h, 0, NULL), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTHttpGetRedirLocation(h, &psz), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTHttpUseTemporaryCaFile(h, NULL), VERR_INVALID_HANDLE);
        // There is no status to look at here; the check is that the call returns without touching
        // the bad handle.
        RTHttpDestroy(h);
    }

    /* A record that is not a live handle (wrong magic). */
    uint32_t au32Fake[64] = { 0x12345678 };
    EXPECT_EQ(RTHttpAbort((RTHTTP)(void *)au32Fake), VERR_INVALID_HANDLE);
    RTHttpDestroy((RTHTTP)(void *)au32Fake);

    EXPECT_EQ(RTHttpCreate(NULL), VERR_INVALID_PARAMETER);
}

/** A getter given a bad handle and no outputs: the handle is what is wrong first. */
TEST_F(HttpTest, HandleIsCheckedBeforeTheOutputs)
{
    // The getters have different signatures, so captureless lambdas bring them to one function
    // pointer type, with NULL filled in for each output.
    static const struct { const char *pszName; int (*pfn)(RTHTTP hHttp, const char *pszUrl); } s_aGetters[] =
    {
        { "text",          [](RTHTTP h, const char *pszUrl) { return RTHttpGetText(h, pszUrl, NULL); } },
        { "header text",   [](RTHTTP h, const char *pszUrl) { return RTHttpGetHeaderText(h, pszUrl, NULL); } },
        { "binary",        [](RTHTTP h, const char *pszUrl) { return RTHttpGetBinary(h, pszUrl, NULL, NULL); } },
        { "header binary", [](RTHTTP h, const char *pszUrl) { return RTHttpGetHeaderBinary(h, pszUrl, NULL, NULL); } },
    };
    uint32_t au32Fake[64] = { 0x12345678 };
    for (RTHTTP h : { (RTHTTP)NULL, (RTHTTP)(void *)au32Fake })
        for (auto const &Getter : s_aGetters)
            EXPECT_EQ(Getter.pfn(h, s_pServer->url("/hello").c_str()), VERR_INVALID_HANDLE) << Getter.pszName;

    /* With a live handle the missing outputs are refused without a request. */
    unsigned const cRequests = s_pServer->m_cRequests;
    for (auto const &Getter : s_aGetters)
        EXPECT_EQ(Getter.pfn(m_hHttp, s_pServer->url("/hello").c_str()), VERR_INVALID_POINTER) << Getter.pszName;
    EXPECT_EQ(s_pServer->m_cRequests.load(), cRequests);
}

TEST(HttpClient, CreateRefusesABadOutputPointer)
{
    // Null, two addresses inside the first 4096 bytes (0xfff is the last of them) and 2^47, just
    // above a 47-bit user address space. Creation has to refuse them before it stores the handle,
    // since the store would fault. No fixture is used because no handle ever comes into being.
    for (uintptr_t uPtr : { (uintptr_t)0, (uintptr_t)0x10, (uintptr_t)0xfff, (uintptr_t)1 << 47 })
        EXPECT_EQ(RTHttpCreate((PRTHTTP)uPtr), VERR_INVALID_PARAMETER) << uPtr;
}

TEST_F(HttpTest, Redirects)
{
    // Follows the kept location through the handle's life: a 301 sets it, and a later response
    // without a usable one clears it. The 301 itself counts as a failed request, so no body is
    // handed out.
    std::string str;
    EXPECT_EQ(getText("/301", &str), VERR_HTTP_REDIRECTED);
    EXPECT_EQ(str, "<null>");
    char *pszLoc = NULL;
    ASSERT_EQ(RTHttpGetRedirLocation(m_hHttp, &pszLoc), VINF_SUCCESS);
    EXPECT_STREQ(pszLoc, s_pServer->url("/hello").c_str());
    // The location is the caller's own string and is released with RTStrFree(), not with the
    // function for response texts.
    RTStrFree(pszLoc);

    /* libcurl does not follow it; the next response drops the location. */
    EXPECT_EQ(getText("/hello", &str), VINF_SUCCESS);
    // Junk again, to show that the output is nulled when there is no location to return.
    pszLoc = (char *)0x1;
    EXPECT_EQ(RTHttpGetRedirLocation(m_hHttp, &pszLoc), VERR_HTTP_NOT_FOUND);
    EXPECT_EQ(pszLoc, nullptr);

    /* A 301 without a location keeps none; neither does a 302. */
    EXPECT_EQ(getText("/301-noloc", &str), VERR_HTTP_REDIRECTED);
    EXPECT_EQ(RTHttpGetRedirLocation(m_hHttp, &pszLoc), VERR_HTTP_NOT_FOUND);
    EXPECT_EQ(getText("/302", &str), VERR_HTTP_CURL_ERROR);
    EXPECT_EQ(RTHttpGetRedirLocation(m_hHttp, &pszLoc), VERR_HTTP_NOT_FOUND);

    /* A location is kept up to 2047 bytes. */
    EXPECT_EQ(getText("/301-len/2047", &str), VERR_HTTP_REDIRECTED);
    ASSERT_EQ(RTHttpGetRedirLocation(m_hHttp, &pszLoc), VINF_SUCCESS);
    // The length and the beginning are both checked, so a value that was cut or shifted would be
    // noticed.
    EXPECT_EQ(strlen(pszLoc), 2047u);
    EXPECT_EQ(std::string(pszLoc).compare(0, s_pServer->url("/").size(), s_pServer->url("/")), 0) << pszLoc;
    RTStrFree(pszLoc);
    // At 2048 bytes the location is dropped as a whole instead of being shortened, and the request
    // still reports the redirect.
    EXPECT_EQ(getText("/301-len/2048", &str), VERR_HTTP_REDIRECTED);
    EXPECT_EQ(RTHttpGetRedirLocation(m_hHttp, &pszLoc), VERR_HTTP_NOT_FOUND);
}

TEST_F(HttpTest, HeadersOnly)
{
    char *psz = NULL;
    ASSERT_EQ(RTHttpGetHeaderText(m_hHttp, s_pServer->url("/hello").c_str(), &psz), VINF_SUCCESS);
    ASSERT_NE(psz, nullptr);
    std::string const str(psz);
    RTHttpFreeResponseText(psz);
    // The text starts with the status line and holds the headers as sent; 15 is the length of
    // "HTTP/1.1 200 OK".
    EXPECT_EQ(str.compare(0, 15, "HTTP/1.1 200 OK"), 0) << str;
    EXPECT_NE(str.find("X-Test: yes\r\n"), std::string::npos) << str;
    EXPECT_EQ(str.find("hello world"), std::string::npos) << str;

    void *pv = NULL;
    size_t cb = 0;
    ASSERT_EQ(RTHttpGetHeaderBinary(m_hHttp, s_pServer->url("/hello").c_str(), &pv, &cb), VINF_SUCCESS);
    // The server's headers contain nothing that changes between requests, so both forms must have
    // the same size. The binary size leaves out the terminator.
    EXPECT_EQ(cb, str.size());
    RTHttpFreeResponse(pv);

    /* The next ordinary request gets the body again. */
    std::string strBody;
    // Header-only mode must be undone on the handle after each such call, or this request would
    // come back without its body.
    EXPECT_EQ(getText("/hello", &strBody), VINF_SUCCESS);
    EXPECT_EQ(strBody, "hello world");
}

TEST_F(HttpTest, RequestHeadersAndUserAgent)
{
    std::string str;
    EXPECT_EQ(getText("/ua", &str), VINF_SUCCESS);
    EXPECT_EQ(str, "Mozilla/5.0 (AgnosticOS; Blend) NELK/64.42");

    // A line starting with "User-Agent: " replaces the built-in agent, while the other line
    // travels as an ordinary header. The server echoes both back through "/ua" and "/custom".
    const char *apszWithUa[] = { "X-Custom: one", "User-Agent: x" };
    ASSERT_EQ(RTHttpSetHeaders(m_hHttp, 2, apszWithUa), VINF_SUCCESS);
    EXPECT_EQ(getText("/ua", &str), VINF_SUCCESS);
    EXPECT_EQ(str, "x");
    EXPECT_EQ(getText("/custom", &str), VINF_SUCCESS);
    EXPECT_EQ(str, "one");

    /* A list without a user agent brings the default back. */
    const char *apszPlain[] = { "X-Custom: two" };
    // Setting headers replaces the previous list instead of adding to it, which is why the agent
    // "x" is gone afterwards.
    ASSERT_EQ(RTHttpSetHeaders(m_hHttp, 1, apszPlain), VINF_SUCCESS);
    EXPECT_EQ(getText("/ua", &str), VINF_SUCCESS);
    EXPECT_EQ(str, "Mozilla/5.0 (AgnosticOS; Blend) NELK/64.42");
    EXPECT_EQ(getText("/custom", &str), VINF_SUCCESS);
    EXPECT_EQ(str, "two");

    /* The prefix is case-sensitive: a lower-case line is just another header. */
    const char *apszLower[] = { "user-agent: y" };
    ASSERT_EQ(RTHttpSetHeaders(m_hHttp, 1, apszLower), VINF_SUCCESS);
    EXPECT_EQ(getText("/custom", &str), VINF_SUCCESS);
    EXPECT_EQ(str, "<none>");

    // A count of 0 with a null array is the way to clear the list.
    ASSERT_EQ(RTHttpSetHeaders(m_hHttp, 0, NULL), VINF_SUCCESS);
    EXPECT_EQ(getText("/custom", &str), VINF_SUCCESS);
    EXPECT_EQ(str, "<none>");
    EXPECT_EQ(getText("/ua", &str), VINF_SUCCESS);
    EXPECT_EQ(str, "Mozilla/5.0 (AgnosticOS; Blend) NELK/64.42");
}

/* The address and thread sanitizers' realloc both copy every time. */
#ifdef KIVORT_TEST_SANITIZER_ALLOCATOR
# define HTTP_TEST_SANITIZED 1
#endif

/** Fetches the largest body and one byte more from a path prefix ("/size/" or "/nosize/"). */
void checkResponseLimit(RTHTTP hHttp, TestHttpServer *pServer, const char *pszKind)
{
    // The ASSERT macros return from the enclosing function, so this helper has to be void, and a
    // fatal failure ends the helper but not the calling test.
    void *pv = NULL;
    size_t cb = 0;
    std::string strUrl = pServer->url(pszKind + std::to_string(g_cbMaxMem));
    // The limit is 67108862 bytes, two short of 64 MiB, and a body of exactly that size must still
    // be accepted.
    ASSERT_EQ(RTHttpGetBinary(hHttp, strUrl.c_str(), &pv, &cb), VINF_SUCCESS) << pszKind;
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(cb, g_cbMaxMem);
    EXPECT_EQ(((char *)pv)[0], 'a');
    // Worked through: cb - 1 is 67108861, which is 1048573 within its 1 MiB block, and 1048573 %
    // 26 is 19, so the last byte is 't'.
    EXPECT_EQ(((char *)pv)[cb - 1], (char)('a' + (cb - 1) % (1 << 20) % 26));
    // Reading one byte past cb is allowed because a terminator follows the data even at the
    // largest size.
    EXPECT_EQ(((char *)pv)[cb], '\0');
    RTHttpFreeResponse(pv);

#ifndef HTTP_TEST_SANITIZED
    /* One byte more announces a size beyond the limit, so the response grows
       in small steps; the sanitizer's realloc copies every time, which makes
       this far too slow there. */
    pv = (void *)0x1;
    cb = 1;
    strUrl = pServer->url(pszKind + std::to_string(g_cbMaxMem + 1));
    EXPECT_EQ(RTHttpGetBinary(hHttp, strUrl.c_str(), &pv, &cb), VERR_TOO_MUCH_DATA) << pszKind;
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(cb, 0u);
#endif

    /* The handle is fine afterwards. */
    char *psz = NULL;
    // A transfer that was cut off at the limit must leave nothing behind that spoils the next
    // request on the same handle.
    EXPECT_EQ(RTHttpGetText(hHttp, pServer->url("/hello").c_str(), &psz), VINF_SUCCESS);
    EXPECT_STREQ(psz, "hello world");
    RTHttpFreeResponseText(psz);
}

TEST_F(HttpTest, ResponseLimitWithAnnouncedSize)
{
    checkResponseLimit(m_hHttp, s_pServer, "/size/");
}

TEST_F(HttpTest, ResponseLimitWithoutAnnouncedSize)
{
#ifdef HTTP_TEST_SANITIZED
    /* Without a size the response grows in small steps, and the sanitizer's
       realloc copies every time: the full limit takes far too long there. */
    GTEST_SKIP() << "too slow under the sanitizers";
#else
    checkResponseLimit(m_hHttp, s_pServer, "/nosize/");
#endif
}

TEST_F(HttpTest, GrowthWithoutAnnouncedSize)
{
    void *pv = NULL;
    size_t cb = 0;
    // The odd 77 bytes keep the total from falling on a block boundary, so the final buffer cannot
    // be right merely by matching a round growth step.
    size_t const cbBody = 3 * 1048576 + 77;
    ASSERT_EQ(RTHttpGetBinary(m_hHttp, s_pServer->url("/nosize/" + std::to_string(cbBody)).c_str(), &pv, &cb),
              VINF_SUCCESS);
    ASSERT_NE(pv, nullptr);
    ASSERT_EQ(cb, cbBody);
    // One flag instead of an assertion per byte: the loop stops at the first difference and gives
    // a single failure rather than millions. At i = 1048576 the expected byte is 'a', where an
    // unbroken alphabet would have 'w', so misplaced blocks show up.
    bool fSame = true;
    for (size_t i = 0; i < cb && fSame; i++)
        fSame = ((char *)pv)[i] == (char)('a' + i % (1 << 20) % 26);
    EXPECT_TRUE(fSame);
    EXPECT_EQ(((char *)pv)[cb], '\0');
    RTHttpFreeResponse(pv);
}

// Filled by progressCallback() and read by the tests. The counters are atomic because AbortAndBusy
// polls them while another thread downloads. The handle and the abort flag are plain members, so a
// test must not touch them while a request runs on another thread.
struct PROGRESSSTATE
{
    RTHTTP                  hHttp = NIL_RTHTTP;
    std::atomic<unsigned>   cCalls{0};
    std::atomic<uint64_t>   cbTotal{0};
    std::atomic<uint64_t>   cbDone{0};
    bool                    fAbortInCallback = false;
};

void progressCallback(RTHTTP hHttp, void *pvUser, uint64_t cbTotal, uint64_t cbDone)
{
    PROGRESSSTATE *pState = (PROGRESSSTATE *)pvUser;
    pState->hHttp = hHttp;
    pState->cCalls++;
    pState->cbTotal = cbTotal;
    pState->cbDone = cbDone;
    // Waiting for cbDone > 0 makes sure that body data has arrived, so the abort hits a transfer
    // that is under way.
    if (pState->fAbortInCallback && cbDone > 0)
        RTHttpAbort(hHttp);
}

TEST_F(HttpTest, ProgressCallback)
{
    PROGRESSSTATE State;
    // The client keeps the pointer to State, a local variable, so State must outlive every request
    // made with this callback set.
    ASSERT_EQ(RTHttpSetDownloadProgressCallback(m_hHttp, progressCallback, &State), VINF_SUCCESS);
    void *pv = NULL;
    size_t cb = 0;
    ASSERT_EQ(RTHttpGetBinary(m_hHttp, s_pServer->url("/size/300000").c_str(), &pv, &cb), VINF_SUCCESS);
    RTHttpFreeResponse(pv);
    EXPECT_EQ(cb, 300000u);
    EXPECT_GT(State.cCalls.load(), 0u);
    EXPECT_EQ(State.hHttp, m_hHttp);
    // The stored values are those of the last call, which must have reported the complete body:
    // 300000 of 300000.
    EXPECT_EQ(State.cbTotal.load(), 300000u);
    EXPECT_EQ(State.cbDone.load(), 300000u);

    /* Removed again: no more calls. */
    ASSERT_EQ(RTHttpSetDownloadProgressCallback(m_hHttp, NULL, NULL), VINF_SUCCESS);
    // The total so far is remembered, since it is not known beforehand how often a transfer calls
    // back.
    unsigned const cCalls = State.cCalls;
    std::string str;
    EXPECT_EQ(getText("/hello", &str), VINF_SUCCESS);
    EXPECT_EQ(State.cCalls.load(), cCalls);
}

TEST_F(HttpTest, AbortAndBusy)
{
    /* An abort before the request has no effect. */
    ASSERT_EQ(RTHttpAbort(m_hHttp), VINF_SUCCESS);
    std::string str;
    EXPECT_EQ(getText("/hello", &str), VINF_SUCCESS);

    PROGRESSSTATE State;
    ASSERT_EQ(RTHttpSetDownloadProgressCallback(m_hHttp, progressCallback, &State), VINF_SUCCESS);
    // Starts with a status the download is not expected to return, so it doubles as a sign that
    // the thread has not finished; the check after the refused requests uses it that way.
    std::atomic<int> rcThread{VERR_INTERNAL_ERROR};
    void *pvThread = (void *)0x1;
    std::thread Thread([&]
    {
        size_t cb = 0;
        rcThread = RTHttpGetBinary(m_hHttp, s_pServer->url("/slow").c_str(), &pvThread, &cb);
    });
    // Waits up to 10 seconds (1000 times 10 ms) for the first body bytes. Before that point the
    // request might not have begun, and an early abort has no effect.
    for (unsigned i = 0; i < 1000 && State.cbDone == 0; i++)
        usleep(10000);
    ASSERT_GT(State.cbDone.load(), 0u);

    /* A second request meanwhile is refused and leaves the first running. */
    char *psz = (char *)0x1;
    EXPECT_EQ(RTHttpGetText(m_hHttp, s_pServer->url("/hello").c_str(), &psz), VERR_WRONG_ORDER);
    EXPECT_EQ(psz, nullptr);
    // The target path cannot be opened either, so VERR_WRONG_ORDER also shows that the busy check
    // comes before the file is touched.
    EXPECT_EQ(RTHttpGetFile(m_hHttp, s_pServer->url("/hello").c_str(), "/nonexistent/dir/x"), VERR_WRONG_ORDER);
    // In 100 ms the server sends about ten more pieces. A growing count proves that the refused
    // calls did not stall or end the first download.
    uint64_t const cbBefore = State.cbDone;
    usleep(100000);
    EXPECT_EQ(rcThread.load(), VERR_INTERNAL_ERROR);
    EXPECT_GT(State.cbDone.load(), cbBefore);

    // Called from a different thread than the one inside the request. "/slow" does not finish by
    // itself in reasonable time, so the join depends on this abort.
    ASSERT_EQ(RTHttpAbort(m_hHttp), VINF_SUCCESS);
    Thread.join();
    EXPECT_EQ(rcThread.load(), VERR_HTTP_ABORTED);
    EXPECT_EQ(pvThread, nullptr);

    /* Aborting from inside the callback works the same; the flag then lives on only until the next request. */
    State.fAbortInCallback = true;
    // The callback registered earlier is still in place and now aborts by itself. The data goes to
    // "/dev/null" because only the status is of interest.
    EXPECT_EQ(RTHttpGetFile(m_hHttp, s_pServer->url("/slow").c_str(), "/dev/null"), VERR_HTTP_ABORTED);
    State.fAbortInCallback = false;
    EXPECT_EQ(getText("/hello", &str), VINF_SUCCESS);
}


/** A scratch directory removed with its content at the end. */
class ScratchDir
{
public:
    ScratchDir()
    {
        // A local array rather than a pointer to a literal, because mkdtemp() writes the generated
        // name over the X's. If it fails, m_strDir stays empty, and callers can see that through
        // dir().
        char szDir[] = "/tmp/kivort-http-XXXXXX";
        if (mkdtemp(szDir))
            m_strDir = szDir;
    }
    ~ScratchDir()
    {
        // An empty name means nothing was created, so there is nothing to remove. The single
        // quotes work as long as the path contains none itself.
        if (!m_strDir.empty())
            runCmd("rm -rf '" + m_strDir + "'");
    }
    std::string path(const char *pszName) const { return m_strDir + "/" + pszName; }
    std::string const &dir() const { return m_strDir; }
private:
    std::string m_strDir;
};


TEST_F(HttpTest, GetFile)
{
    ScratchDir Dir;
    ASSERT_FALSE(Dir.dir().empty());
    std::string const strFile = Dir.path("out.bin");
    {
        // The file starts out longer than the download, so leftover 'z' characters would show if
        // the client did not truncate it. The inner block closes the stream before the request
        // writes to the same path.
        std::ofstream Out(strFile);
        Out << std::string(5000, 'z');
    }
    EXPECT_EQ(RTHttpGetFile(m_hHttp, s_pServer->url("/hello").c_str(), strFile.c_str()), VINF_SUCCESS);
    EXPECT_EQ(readFile(strFile), "hello world");

    /* No memory limit for files. */
    EXPECT_EQ(RTHttpGetFile(m_hHttp, s_pServer->url("/size/67108865").c_str(), strFile.c_str()), VINF_SUCCESS);
    struct stat St;
    ASSERT_EQ(stat(strFile.c_str(), &St), 0);
    EXPECT_EQ((uint64_t)St.st_size, 67108865u);

    EXPECT_EQ(RTHttpGetFile(m_hHttp, s_pServer->url("/404").c_str(), strFile.c_str()), VERR_HTTP_NOT_FOUND);
    EXPECT_EQ(RTHttpGetFile(m_hHttp, s_pServer->url("/301").c_str(), strFile.c_str()), VERR_HTTP_REDIRECTED);
    char *pszLoc = NULL;
    // The location is kept for file downloads just as for the memory getters.
    ASSERT_EQ(RTHttpGetRedirLocation(m_hHttp, &pszLoc), VINF_SUCCESS);
    EXPECT_STREQ(pszLoc, s_pServer->url("/hello").c_str());
    RTStrFree(pszLoc);

    /* A target that cannot be opened gives the open failure. */
    int rc = RTHttpGetFile(m_hHttp, s_pServer->url("/hello").c_str(), Dir.path("no/such/dir").c_str());
    EXPECT_TRUE(RT_FAILURE(rc)) << rc;
    // A handle wrongly left marked as busy by one of the earlier failures would answer
    // VERR_WRONG_ORDER here.
    EXPECT_NE(rc, VERR_WRONG_ORDER);

    /* A failing write ends the transfer with the file's status. */
    rc = RTHttpGetFile(m_hHttp, s_pServer->url("/hello").c_str(), "/dev/full");
    EXPECT_TRUE(RT_FAILURE(rc)) << rc;
    // When a write callback fails, libcurl reports an error of its own; the caller must get the
    // file's status instead of that general one.
    EXPECT_NE(rc, VERR_HTTP_CURL_ERROR);

    /* And the handle still works. */
    EXPECT_EQ(RTHttpGetFile(m_hHttp, s_pServer->url("/hello").c_str(), strFile.c_str()), VINF_SUCCESS);
}


/** HTTPS through "openssl s_server -WWW" with certificates made for the test. */
class HttpsTest : public ::testing::Test
{
protected:
    // Prepares what the HTTPS tests share: two certificates, a page to serve, a temporary
    // directory and a running server. s_uPort is set only once a connection has succeeded;
    // whenever a step fails it stays 0, and SetUp() then fails each test.
    static void SetUpTestSuite()
    {
        unsetProxyEnv();
        s_pDir = new ScratchDir();
        std::string const strDir = s_pDir->dir();
        for (const char *pszName : { "server", "other" })
            if (!runCmd("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                        " -addext subjectAltName=IP:127.0.0.1 -keyout '" + strDir + "/" + pszName + ".key'"
                        " -out '" + strDir + "/" + pszName + ".pem'"))
                return;
        mkdir((strDir + "/www").c_str(), 0700);
        // The temporary stream is destroyed at the end of the statement, so the page is on disk
        // before the server starts.
        std::ofstream(strDir + "/www/index.txt") << "secret payload";
        // Kept apart from the other files so that countTempFiles() sees just what the client puts
        // there.
        mkdir((strDir + "/tmp").c_str(), 0700);

        // The port is free when it is picked, but another process may take it before openssl binds
        // it, hence up to five attempts with a new port each.
        for (unsigned iTry = 0; iTry < 5 && !s_uPort; iTry++)
        {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in Addr{};
            Addr.sin_family = AF_INET;
            Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(fd, (sockaddr *)&Addr, sizeof(Addr));
            socklen_t cbAddr = sizeof(Addr);
            getsockname(fd, (sockaddr *)&Addr, &cbAddr);
            close(fd);
            uint16_t const uPort = ntohs(Addr.sin_port);

            pid_t pid = fork();
            if (pid == 0)
            {
                // The -WWW option serves files relative to the working directory, so the child
                // moves there before it becomes openssl.
                if (chdir((strDir + "/www").c_str()) == 0)
                {
                    freopen("/dev/null", "w", stdout);
                    freopen("/dev/null", "w", stderr);
                    std::string const strAccept = "127.0.0.1:" + std::to_string(uPort);
                    execlp("openssl", "openssl", "s_server", "-quiet", "-WWW", "-accept", strAccept.c_str(),
                           "-cert", (strDir + "/server.pem").c_str(), "-key", (strDir + "/server.key").c_str(),
                           (char *)NULL);
                }
                // Reached only if chdir() or execlp() failed. _exit() leaves out the exit handlers
                // and stream flushing that belong to the parent's test run; 127 is the shell's
                // customary code for a command that could not be run.
                _exit(127);
            }
            /* Wait until it accepts connections. */
            for (unsigned i = 0; i < 200; i++)
            {
                // A new socket for each attempt, since one whose connect() failed cannot be relied
                // on for another. With 200 rounds and 25 ms pauses the wait lasts about 5 seconds
                // at most.
                int fdTry = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in AddrTry = Addr;
                AddrTry.sin_port = htons(uPort);
                bool const fUp = connect(fdTry, (sockaddr *)&AddrTry, sizeof(AddrTry)) == 0;
                close(fdTry);
                if (fUp)
                {
                    s_pid = pid;
                    s_uPort = uPort;
                    break;
                }
                int iStatus;
                // An openssl that has already ended, for instance because the port was taken, cuts
                // the wait short so that the next attempt can begin.
                if (waitpid(pid, &iStatus, WNOHANG) == pid)
                    break;
                usleep(25000);
            }
            if (!s_uPort)
            {
                kill(pid, SIGKILL);
                waitpid(pid, NULL, 0);
            }
        }
    }

    static void TearDownTestSuite()
    {
        // The check is needed because s_pid is 0 without a server, and kill(0, ...) would signal
        // the whole process group, this program included.
        if (s_pid > 0)
        {
            kill(s_pid, SIGTERM);
            waitpid(s_pid, NULL, 0);
        }
        s_pid = 0;
        s_uPort = 0;
        // Removed after the server has ended, because the server's working directory lies inside
        // it.
        delete s_pDir;
        s_pDir = NULL;
    }

    void SetUp() override
    {
        ASSERT_NE(s_uPort, 0) << "no TLS server";
        /* The system store and the temporary directory of the client. */
        setenv("PLATFORM_CA_BUNDLE", path("server.pem").c_str(), 1);
        // Both variables point to the same place, so the client's temporary file lands there
        // whichever of them it consults.
        setenv("NELK_TMPDIR", path("tmp").c_str(), 1);
        setenv("TMPDIR", path("tmp").c_str(), 1);
        ASSERT_EQ(RTHttpCreate(&m_hHttp), VINF_SUCCESS);
    }

    void TearDown() override
    {
        RTHttpDestroy(m_hHttp);
        // Also undoes the changes that individual tests make to the bundle, so the next suite
        // starts without these variables.
        unsetenv("PLATFORM_CA_BUNDLE");
        unsetenv("NELK_TMPDIR");
        unsetenv("TMPDIR");
    }

    static std::string path(const char *pszName) { return s_pDir->path(pszName); }
    static std::string url() { return "https://127.0.0.1:" + std::to_string(s_uPort) + "/index.txt"; }

    int getText(std::string *pstr)
    {
        char *psz = NULL;
        int rc = RTHttpGetText(m_hHttp, url().c_str(), &psz);
        *pstr = psz ? std::string(psz) : std::string("<null>");
        RTHttpFreeResponseText(psz);
        return rc;
    }

    static ScratchDir *s_pDir;
    static pid_t s_pid;
    static uint16_t s_uPort;
    RTHTTP m_hHttp = NIL_RTHTTP;
};

ScratchDir *HttpsTest::s_pDir = NULL;
pid_t HttpsTest::s_pid = 0;
uint16_t HttpsTest::s_uPort = 0;


TEST_F(HttpsTest, TrustedThroughCaFile)
{
    // With the system bundle gone, trust can come only from the CA file given to the handle.
    unsetenv("PLATFORM_CA_BUNDLE");
    ASSERT_EQ(RTHttpSetCAFile(m_hHttp, path("server.pem").c_str()), VINF_SUCCESS);
    std::string str;
    EXPECT_EQ(getText(&str), VINF_SUCCESS);
    EXPECT_EQ(str, "secret payload");
    // An explicit CA file is used directly, so no temporary file is written.
    EXPECT_EQ(countTempFiles(path("tmp")), 0u);

    /* A file of another certificate does not vouch for the server. */
    ASSERT_EQ(RTHttpSetCAFile(m_hHttp, path("other.pem").c_str()), VINF_SUCCESS);
    EXPECT_EQ(getText(&str), VERR_HTTP_CACERT_CANNOT_AUTHENTICATE);
    EXPECT_EQ(str, "<null>");

    /* An unreadable CA file. */
    ASSERT_EQ(RTHttpSetCAFile(m_hHttp, path("missing.pem").c_str()), VINF_SUCCESS);
    EXPECT_EQ(getText(&str), VERR_HTTP_CACERT_WRONG_FORMAT);
}

TEST_F(HttpsTest, TemporaryCaFileFromSystemStore)
{
    // No CA file is set, so the first HTTPS request has to write the system store's certificates
    // to a temporary file, which the count then shows.
    std::string str;
    EXPECT_EQ(getText(&str), VINF_SUCCESS);
    EXPECT_EQ(str, "secret payload");
    EXPECT_EQ(countTempFiles(path("tmp")), 1u);

    /* Later requests reuse it (even after the store changed). */
    setenv("PLATFORM_CA_BUNDLE", path("other.pem").c_str(), 1);
    // The bundle now holds only the other certificate, so success proves that the earlier file was
    // used and not gathered afresh.
    EXPECT_EQ(getText(&str), VINF_SUCCESS);
    EXPECT_EQ(countTempFiles(path("tmp")), 1u);

    /* Setting a CA file deletes it at once. */
    ASSERT_EQ(RTHttpSetCAFile(m_hHttp, path("server.pem").c_str()), VINF_SUCCESS);
    EXPECT_EQ(countTempFiles(path("tmp")), 0u);
    // NULL returns the handle to the system store. The old temporary file is already deleted, so
    // the next request must gather again.
    ASSERT_EQ(RTHttpSetCAFile(m_hHttp, NULL), VINF_SUCCESS);

    /* A new one from the changed store does not trust the server. */
    EXPECT_EQ(getText(&str), VERR_HTTP_CACERT_CANNOT_AUTHENTICATE);
    // The file stays although the request failed, because it belongs to the handle and not to a
    // single request.
    EXPECT_EQ(countTempFiles(path("tmp")), 1u);

    /* Destruction deletes it. */
    RTHttpDestroy(m_hHttp);
    // Cleared so that TearDown() does not destroy the same handle a second time.
    m_hHttp = NIL_RTHTTP;
    EXPECT_EQ(countTempFiles(path("tmp")), 0u);
}

TEST_F(HttpsTest, CertificateForAnotherHostFails)
{
    /* The certificate is trusted but names 127.0.0.1 only: reached as "localhost" it does not vouch for the host. */
    ASSERT_EQ(RTHttpSetCAFile(m_hHttp, path("server.pem").c_str()), VINF_SUCCESS);
    char *psz = NULL;
    // The port and the server are the same as elsewhere, so the host name is the only thing that
    // can make the request fail. The status is the same one an untrusted certificate gives.
    std::string const strUrl = "https://localhost:" + std::to_string(s_uPort) + "/index.txt";
    EXPECT_EQ(RTHttpGetText(m_hHttp, strUrl.c_str(), &psz), VERR_HTTP_CACERT_CANNOT_AUTHENTICATE);
    EXPECT_EQ(psz, nullptr);
    RTHttpFreeResponseText(psz);
}

TEST_F(HttpsTest, UntrustedCertificateFails)
{
    // SetUp() has already created the handle, so this works only because the bundle is read when a
    // request needs it and not at creation.
    setenv("PLATFORM_CA_BUNDLE", path("other.pem").c_str(), 1);
    std::string str;
    EXPECT_EQ(getText(&str), VERR_HTTP_CACERT_CANNOT_AUTHENTICATE);
    EXPECT_EQ(str, "<null>");
    ScratchDir Dir;
    // The file getter must apply the same certificate check as the text getter.
    EXPECT_EQ(RTHttpGetFile(m_hHttp, url().c_str(), Dir.path("f").c_str()), VERR_HTTP_CACERT_CANNOT_AUTHENTICATE);
}

TEST_F(HttpsTest, GatherCaCerts)
{
    RTCRSTORE hStore = NIL_RTCRSTORE;
    ASSERT_EQ(RTCrStoreCreateInMem(&hStore, 16), VINF_SUCCESS);
    EXPECT_EQ(RTHttpGatherCaCertsInStore(hStore, 0, NULL), VINF_SUCCESS);
    uint32_t const cCerts = RTCrStoreCertCount(hStore);
    // Only a lower bound, so the test does not depend on how many certificates are gathered
    // besides the one in the bundle.
    EXPECT_GE(cCerts, 1u);
    /* Nothing new the second time. */
    int rc = RTHttpGatherCaCertsInStore(hStore, 0, NULL);
    EXPECT_TRUE(RT_FAILURE(rc)) << rc;
    EXPECT_EQ(RTCrStoreCertCount(hStore), cCerts);
    RTCrStoreRelease(hStore);

    EXPECT_EQ(RTHttpGatherCaCertsInStore(NIL_RTCRSTORE, 0, NULL), VERR_INVALID_HANDLE);

    std::string const strPem = path("gathered.pem");
    EXPECT_EQ(RTHttpGatherCaCertsInFile(strPem.c_str(), 0, NULL), VINF_SUCCESS);
    std::string const strGathered = readFile(strPem);
    EXPECT_NE(strGathered.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    /* The gathered file works as a CA file. */
    unsetenv("PLATFORM_CA_BUNDLE");
    // Completes the round trip: with the bundle unset, the request succeeds only if the gathered
    // file really holds the server's certificate.
    ASSERT_EQ(RTHttpSetCAFile(m_hHttp, strPem.c_str()), VINF_SUCCESS);
    std::string str;
    EXPECT_EQ(getText(&str), VINF_SUCCESS);

    /* An empty system store gathers nothing, and an HTTPS request then fails before connecting. */
    std::ofstream(path("empty.pem")).flush();
    setenv("PLATFORM_CA_BUNDLE", path("empty.pem").c_str(), 1);
    ASSERT_EQ(RTCrStoreCreateInMem(&hStore, 16), VINF_SUCCESS);
    rc = RTHttpGatherCaCertsInStore(hStore, 0, NULL);
    EXPECT_TRUE(RT_FAILURE(rc)) << rc;
    RTCrStoreRelease(hStore);
    // Without this the gathered file set above would still be in use and the request would
    // succeed.
    ASSERT_EQ(RTHttpSetCAFile(m_hHttp, NULL), VINF_SUCCESS);
    rc = getText(&str);
    EXPECT_TRUE(RT_FAILURE(rc)) << rc;
    // With no certificates to write, no temporary file may be left behind.
    EXPECT_EQ(countTempFiles(path("tmp")), 0u);
}

} /* namespace */
