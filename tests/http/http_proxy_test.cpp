/*
 * Proxy choice of the HTTP client: the environment variables (scheme
 * lists, no_proxy exclusions, empty values, URL forms and SOCKS types), the
 * WinHTTP bypass and proxy lists, the system step answering "nothing
 * decided" where WinHTTP is missing, and fixed proxies.  A small proxy on
 * 127.0.0.1 written here records the request lines it is sent, so that the
 * tests see which way a request really went.
 */
#include <nelk/http.h>

#include <nelk/env.h>
#include <nelk/err.h>
#include <nelk/mem.h>

#include "internal/http.h"

#include <gtest/gtest.h>

#include "test-startup.h"
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

/** An HTTP server on 127.0.0.1 that answers every request with "seen" and records its request line. */
class RecordingServer
{
public:
    // The default delay of 0 answers at once. A non-zero value holds the response back, which
    // keeps the client's request running for that long.
    explicit RecordingServer(unsigned cMsDelay = 0)
        : m_cMsDelay(cMsDelay), m_Server([this](int fd, const std::string &strReq) { serve(fd, strReq); })
    {
    }

    uint16_t port() const { return m_Server.port(); }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port()); }

    // Returns a copy taken under the lock, so a test can poll or index it while serve() appends
    // from another thread.
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> Lock(m_Mtx);
        return m_vecLines;
    }

    // Holds the value from the latest request that carried the header. A request without it leaves
    // the earlier value in place.
    std::string proxyAuth()
    {
        std::lock_guard<std::mutex> Lock(m_Mtx);
        return m_strProxyAuth;
    }

private:
    // Records first and answers afterwards. A client that has its response therefore finds its
    // line in lines(), and a line that shows up during the delay means the request is still
    // running.
    void serve(int fd, const std::string &strReq)
    {
        {
            std::lock_guard<std::mutex> Lock(m_Mtx);
            // Keeps the text before the first CRLF, such as "GET /direct HTTP/1.1". Without a
            // CRLF, find() gives npos and the whole text is kept.
            m_vecLines.push_back(strReq.substr(0, strReq.find("\r\n")));
            // The leading CRLF in the pattern ties the match to the start of a header line, so the
            // same words inside another header's value do not count.
            size_t off = strReq.find("\r\nProxy-Authorization: ");
            if (off != std::string::npos)
            {
                // sizeof counts the terminating NUL, hence the - 1. The offset then stands on the
                // first character of the value, which runs to the next CRLF and includes the
                // scheme word "Basic".
                off += sizeof("\r\nProxy-Authorization: ") - 1;
                m_strProxyAuth = strReq.substr(off, strReq.find("\r\n", off) - off);
            }
        }
        // The lock is already released here, so lines() stays usable during the wait. usleep()
        // takes microseconds: 400 ms becomes 400000.
        if (m_cMsDelay)
            usleep(m_cMsDelay * 1000);
        // Content-Length must match the body, here the 4 bytes of "seen"; change both together,
        // along with the test that compares the text.
        static const char s_szResp[] = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nseen";
        // The - 1 keeps the NUL off the wire. With MSG_NOSIGNAL a client that has already hung up
        // causes an error return instead of a SIGPIPE that would end the test process.
        send(fd, s_szResp, sizeof(s_szResp) - 1, MSG_NOSIGNAL);
    }

    unsigned                 m_cMsDelay;
    std::mutex               m_Mtx;
    std::vector<std::string> m_vecLines;
    std::string              m_strProxyAuth;
    // Being last also means it is constructed last, so the mutex and the vector exist before
    // serve() can run.
    LoopbackServer           m_Server;      /* last: stops before the members above go */
};

// Both spellings are listed because unsetenv() is case-sensitive. A variable that a test sets must
// be in here, or its value leaks into the tests that follow.
const char * const g_apszProxyVars[] =
{
    "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY",
    "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"
};

void clearProxyEnv()
{
    // unsetenv() succeeds for a name that is not set, so no check is needed first.
    for (const char *psz : g_apszProxyVars)
        unsetenv(psz);
}

/** The proxy values a handle keeps, for comparing. */
struct KeptProxy
{
    // As the tables below show, 0 is an HTTP proxy, 4 is SOCKS4, 5 is SOCKS5, 6 is SOCKS4a and 7
    // is SOCKS5 with the host name resolved by the proxy (socks5h).
    uint32_t    enmType;
    uint32_t    uPort;
    std::string strHost;    /* "<none>" when no host is kept */
};

// Copies the host into a std::string, so the result stays valid when the handle is changed or
// destroyed later. The query is checked with EXPECT because the fatal ASSERT macros need a
// function returning void.
KeptProxy keptProxy(RTHTTP hHttp)
{
    KeptProxy Kept = { 0, 0, "" };
    const char *pszHost = NULL;
    EXPECT_EQ(rtHttpQueryProxy(hHttp, &Kept.enmType, &Kept.uPort, &pszHost, NULL, NULL), VINF_SUCCESS);
    // Building a std::string from a null pointer is undefined, so a missing host gets a marker
    // text, which also keeps it apart from an empty one.
    Kept.strHost = pszHost ? pszHost : "<none>";
    return Kept;
}


// Gives every test a new handle and an environment without proxy variables. The environment
// belongs to the whole process, so it is cleaned on both sides of a test.
class HttpProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Proxy settings of the machine running the tests would otherwise decide where the
        // requests go.
        clearProxyEnv();
        ASSERT_EQ(RTHttpCreate(&m_hHttp), VINF_SUCCESS);
    }

    void TearDown() override
    {
        RTHttpDestroy(m_hHttp);
        clearProxyEnv();
    }

    // The table tests destroy this handle and create another for each row; TearDown() destroys
    // whichever one is current.
    RTHTTP m_hHttp = NIL_RTHTTP;
};


TEST(HttpProxyExclusion, NoProxyListTable)
{
    static const struct { const char *pszUrl, *pszList; bool fExcluded; } s_aCases[] =
    {
        { "http://anything.example/x",  "*",                          true  },
        { "http://anything.example/x",  "",                           false },
        { "http://www.example.com/",    ".example.com",               true  },
        { "http://www.example.com/",    "example.com",                true  },
        { "http://example.com/",        "example.com",                true  },
        { "http://example.com/",        ".example.com",               true  },   /* leading dot skipped */
        { "http://badexample.com/",     ".example.com",               false },
        { "http://badexample.com/",     "example.com",                false },
        { "http://WWW.Example.COM/",    "example.com",                true  },
        { "http://host/",               "other, host",                true  },
        { "http://host/",               "other,,,host\t",             true  },
        { "http://host/",               "other host",                 true  },
        { "http://host/",               " \t other \n",               false },
        { "http://a.b.c/",              "longer.a.b.c",               false },
        { "http://127.0.0.1:8080/",     "localhost,127.0.0.1",        true  },
        { "file:///tmp/x",              "example.com",                false },   /* no host */
        { "not a url",                  "example.com",                false },
    };
    for (auto const &Case : s_aCases)
        EXPECT_EQ(rtHttpIsExcludedByEnv(Case.pszUrl, Case.pszList), Case.fExcluded)
            << Case.pszUrl << " / '" << Case.pszList << "'";
}


// Checks the result code and the kept type, port and host for each set of variables. The variable
// for the URL's scheme comes first and all_proxy after it, so with https_proxy=s:1 and
// ALL_PROXY=A:2 the handle ends with A and port 2. An empty scheme variable, in contrast, settles
// on no proxy and all_proxy is not applied.
TEST_F(HttpProxyTest, EnvironmentChoiceTable)
{
    struct Var { const char *pszName, *pszValue; };
    static const struct
    {
        std::vector<Var> vecVars;
        const char *pszUrl;
        int         rc;
        uint32_t    enmType;
        // Port 0 with no host means the handle was left untouched, while 1080 with no host means
        // "no proxy" was applied. A proxy value without a port gets 80 for HTTP or no scheme, 1080
        // for SOCKS and 8080 for an unknown scheme.
        uint32_t    uPort;
        const char *pszHost;
    } s_aCases[] =
    {
        /* Nothing set: nothing changes (libcurl keeps its values). */
        { {},                                               "http://h/",   VINF_SUCCESS, 0, 0,    "<none>" },
        { { { "http_proxy", "proxy:3128" } },               "http://h/",   VINF_SUCCESS, 0, 3128, "proxy" },
        { { { "http_proxy", "http://proxy" } },             "http://h/",   VINF_SUCCESS, 0, 80,   "proxy" },
        { { { "http_proxy", "proxy" } },                    "http://h/",   VINF_SUCCESS, 0, 80,   "proxy" },
        { { { "http_proxy", "socks5h://s" } },              "http://h/",   VINF_SUCCESS, 7, 1080, "s" },
        { { { "http_proxy", "socks5://s:9" } },             "http://h/",   VINF_SUCCESS, 5, 9,    "s" },
        { { { "http_proxy", "socks4://s" } },               "http://h/",   VINF_SUCCESS, 4, 1080, "s" },
        { { { "http_proxy", "socks://s" } },                "http://h/",   VINF_SUCCESS, 4, 1080, "s" },
        { { { "http_proxy", "socks4a://s" } },              "http://h/",   VINF_SUCCESS, 6, 1080, "s" },
        { { { "http_proxy", "other://s" } },                "http://h/",   VINF_SUCCESS, 0, 8080, "s" },
        /* Set but empty: no proxy, even with all_proxy set. */
        { { { "http_proxy", "" }, { "all_proxy", "a:1" } }, "http://h/",   VINF_SUCCESS, 0, 1080, "<none>" },
        /* (Variable names are case-insensitive, as on Windows: HTTP_PROXY is http_proxy.) */
        { { { "HTTPS_PROXY", "up:2" } },                    "https://h/",  VINF_SUCCESS, 0, 2,    "up" },
        { { { "FTP_PROXY", "f:3" } },                       "FTP://h/",    VINF_SUCCESS, 0, 3,    "f" },
        { { { "https_proxy", "x:1" } },                     "http://h/",   VINF_SUCCESS, 0, 0,    "<none>" },
        /* Every set variable is applied in turn: the last one stays. */
        { { { "https_proxy", "s:1" }, { "ALL_PROXY", "A:2" } }, "https://h/", VINF_SUCCESS, 0, 2, "A" },
        { { { "all_proxy", "a:5" } },                       "ftp://h/",    VINF_SUCCESS, 0, 5,    "a" },
        /* Exclusions. */
        { { { "no_proxy", "*" }, { "http_proxy", "p:1" } }, "http://h/",   VINF_SUCCESS, 0, 1080, "<none>" },
        { { { "NO_PROXY", ".corp" }, { "http_proxy", "p:1" } }, "http://in.corp/", VINF_SUCCESS, 0, 1080, "<none>" },
        { { { "no_proxy", ".corp" }, { "http_proxy", "p:1" } }, "http://incorp/",  VINF_SUCCESS, 0, 1,    "p" },
        { { { "no_proxy", "  h  " }, { "http_proxy", "p:1" } }, "http://h/",       VINF_SUCCESS, 0, 1080, "<none>" },
        /* Schemes without variables. */
        { { { "all_proxy", "a:1" } },                       "gopher://h/", VERR_NOT_SUPPORTED, 0, 0, "<none>" },
    };
    for (auto const &Case : s_aCases)
    {
        // Variables of the previous row must go, as must its handle: rows that expect "nothing
        // changes" compare against the values of a new handle.
        clearProxyEnv();
        RTHttpDestroy(m_hHttp);
        ASSERT_EQ(RTHttpCreate(&m_hHttp), VINF_SUCCESS);
        std::string strDesc = Case.pszUrl;
        for (auto const &V : Case.vecVars)
        {
            // Set after the handle was created, which works because the variables are read when
            // the proxy is chosen, not in RTHttpCreate().
            setenv(V.pszName, V.pszValue, 1);
            strDesc += std::string(" ") + V.pszName + "=" + V.pszValue;
        }
        EXPECT_EQ(rtHttpProxyFromEnv(m_hHttp, Case.pszUrl), Case.rc) << strDesc;
        // Read after failures too: the gopher row expects an error and a handle that still has
        // port 0 and no host.
        KeptProxy Kept = keptProxy(m_hHttp);
        EXPECT_EQ(Kept.enmType, Case.enmType) << strDesc;
        EXPECT_EQ(Kept.uPort, Case.uPort) << strDesc;
        EXPECT_EQ(Kept.strHost, Case.pszHost) << strDesc;
    }
}


TEST_F(HttpProxyTest, EnvironmentLongValues)
{
    /* A proxy value that does not fit its buffer is a failure unless a later variable applies. */
    std::string const strLong = "http://" + std::string(1100, 'x') + ":1";
    // The value is 7 + 1100 + 2 = 1109 characters long. With no other variable set, its overflow
    // becomes the result of the call.
    setenv("http_proxy", strLong.c_str(), 1);
    EXPECT_EQ(rtHttpProxyFromEnv(m_hHttp, "http://h/"), VERR_BUFFER_OVERFLOW);
    // http_proxy still holds the long value here, so success shows that a later variable makes up
    // for the earlier overflow.
    setenv("all_proxy", "a:7", 1);
    EXPECT_EQ(rtHttpProxyFromEnv(m_hHttp, "http://h/"), VINF_SUCCESS);
    EXPECT_EQ(keptProxy(m_hHttp).strHost, "a");

    /* A no_proxy list longer than its first buffer is read again in full. */
    std::string strList;
    // Entries of 14 to 16 characters add up to 4690, and the last name brings the list to 4704.
    for (unsigned i = 0; i < 300; i++)
        strList += "host" + std::to_string(i) + ".example,";
    // The matching name stands at the very end, so a list cut short would miss it and all_proxy,
    // still set to a:7, would supply the host "a".
    strList += "target.example";
    // Guards the premise of the test: if the entries were made shorter, the second read would no
    // longer be exercised.
    ASSERT_GT(strList.size(), 2048u);
    setenv("no_proxy", strList.c_str(), 1);
    EXPECT_EQ(rtHttpProxyFromEnv(m_hHttp, "http://target.example/"), VINF_SUCCESS);
    KeptProxy Kept = keptProxy(m_hHttp);
    EXPECT_EQ(Kept.strHost, "<none>");
    // 1080 rather than 0 shows that the exclusion was applied, not that the handle was merely left
    // alone.
    EXPECT_EQ(Kept.uPort, 1080u);
}


TEST_F(HttpProxyTest, ProxyUrlUserAndPassword)
{
    EXPECT_EQ(rtHttpApplyProxyUrl(m_hHttp, "user:secret@p.example:3128"), VINF_SUCCESS);
    const char *pszHost = NULL, *pszUser = NULL, *pszPwd = NULL;
    // 99 is not a type the tests expect, so the later comparison with 0 proves that the query
    // wrote the value.
    uint32_t enmType = 99, uPort = 0;
    ASSERT_EQ(rtHttpQueryProxy(m_hHttp, &enmType, &uPort, &pszHost, &pszUser, &pszPwd), VINF_SUCCESS);
    EXPECT_STREQ(pszHost, "p.example");
    EXPECT_STREQ(pszUser, "user");
    EXPECT_STREQ(pszPwd, "secret");
    EXPECT_EQ(uPort, 3128u);
    EXPECT_EQ(enmType, 0u);

    /* No proxy drops user, password and host and sets port 1080. */
    EXPECT_EQ(rtHttpUseNoProxy(m_hHttp), VINF_SUCCESS);
    // The pointers are fetched again after the change; those from the first query are not used any
    // further.
    ASSERT_EQ(rtHttpQueryProxy(m_hHttp, &enmType, &uPort, &pszHost, &pszUser, &pszPwd), VINF_SUCCESS);
    EXPECT_EQ(pszHost, nullptr);
    EXPECT_EQ(pszUser, nullptr);
    EXPECT_EQ(pszPwd, nullptr);
    EXPECT_EQ(uPort, 1080u);

    /* A URL without host applies nothing. */
    EXPECT_EQ(rtHttpApplyProxyUrl(m_hHttp, "http://"), VINF_SUCCESS);
    // Success here does not mean that a proxy was set: the handle keeps the state that
    // rtHttpUseNoProxy() left.
    EXPECT_EQ(keptProxy(m_hHttp).strHost, "<none>");
    // A null host is refused by this function, so dropping a proxy has to go through
    // rtHttpUseNoProxy().
    EXPECT_EQ(rtHttpApplyProxy(m_hHttp, 0, NULL, 1, NULL, NULL), VERR_INVALID_PARAMETER);
}


TEST(HttpProxySystem, BypassListTable)
{
    // The lists are char16_t because wchar_t has 32 bits on Linux, while the tested function takes
    // UTF-16.
    static const struct { const char *pszUrl; const char16_t *pwszList; bool fBypassed; } s_aCases[] =
    {
        { "http://intranet/",           u"<local>",                 true  },
        { "http://intranet.corp/",      u"<local>",                 false },
        { "http://INTRANET/",           u"<LOCAL>",                 true  },
        { "http://10.1.2.3/",           u"10.0.0.0/8",              true  },
        { "http://11.1.2.3/",           u"10.0.0.0/8",              false },
        { "http://192.168.1.9:81/",     u"192.168.1.9",             true  },
        { "http://host.corp/",          u"*.corp",                  true  },
        { "http://host.corp/",          u"h?st.corp",               true  },
        { "http://host.other/",         u"*.corp",                  false },
        { "http://Host.Example/",       u"x; HOST.example",         true  },
        { "http://host.example/",       u"x\thost.example\r\n",     true  },
        { "http://host.example/",       u"host.exampl",             false },
        { "http://host/",               u" ;\u3000; ",              false },
        { "http://host/",               u"",                        false },
        { "file:///x",                  u"<local>",                 false },
    };
    for (auto const &Case : s_aCases)
        EXPECT_EQ(rtHttpIsBypassedBySystem(Case.pszUrl, (PCRTUTF16)Case.pwszList), Case.fBypassed) << Case.pszUrl;
    // A missing list bypasses nothing, the same as an empty one.
    EXPECT_FALSE(rtHttpIsBypassedBySystem("http://intranet/", NULL));
}


TEST_F(HttpProxyTest, SystemProxyListTable)
{
    static const struct
    {
        const char     *pszUrl;
        const char16_t *pwszList;
        // Two outcomes leave the handle untouched. Entries that exist but serve other schemes give
        // VINF_SUCCESS, as for ftp with "http=a:1;https=b:2"; a list without entries gives
        // VINF_NOT_SUPPORTED.
        int             rc;
        uint32_t        enmType;
        uint32_t        uPort;
        const char     *pszHost;
    } s_aCases[] =
    {
        { "https://h/",  u"http=a:1;https=b:2",              VINF_SUCCESS,       0, 2,    "b" },
        { "http://h/",   u"http=a:1;https=b:2",              VINF_SUCCESS,       0, 1,    "a" },
        { "ftp://h/",    u"http=a:1;https=b:2",              VINF_SUCCESS,       0, 0,    "<none>" },
        { "https://h/",  u"a:1",                             VINF_SUCCESS,       0, 1,    "a" },
        { "ftp://h/",    u"a:1",                             VINF_SUCCESS,       0, 1,    "a" },
        { "HTTPS://h/",  u"HTTPS=b:2 http=a:1",              VINF_SUCCESS,       0, 2,    "b" },
        { "https://h/",  u"httpsx=c:3;a:1",                  VINF_SUCCESS,       0, 1,    "a" },
        /* Among entries without a scheme selector, one naming the URL's scheme is preferred. */
        { "http://h/",   u"a:1 http://b:2 http://c:3",       VINF_SUCCESS,       0, 2,    "b" },
        { "http://h/",   u"socks5://s http://b:2",           VINF_SUCCESS,       0, 2,    "b" },
        { "http://h/",   u"socks5://s",                      VINF_SUCCESS,       5, 1080, "s" },
        /* "=" after "://" is no selector. */
        { "http://h/",   u"http://u:p=w@d:4",                VINF_SUCCESS,       0, 4,    "d" },
        { "https://h/",  u"https=socks4a://s:5",             VINF_SUCCESS,       6, 5,    "s" },
        { "http://h/",   u" ; ",                             VINF_NOT_SUPPORTED, 0, 0,    "<none>" },
        { "http://h/",   u"",                                VINF_NOT_SUPPORTED, 0, 0,    "<none>" },
    };
    for (auto const &Case : s_aCases)
    {
        // A new handle per row, since several rows expect port 0 and no host, which a proxy from
        // the row before would spoil.
        RTHttpDestroy(m_hHttp);
        ASSERT_EQ(RTHttpCreate(&m_hHttp), VINF_SUCCESS);
        EXPECT_EQ(rtHttpApplyProxyList(m_hHttp, Case.pszUrl, (PCRTUTF16)Case.pwszList), Case.rc) << Case.pszUrl;
        KeptProxy Kept = keptProxy(m_hHttp);
        EXPECT_EQ(Kept.enmType, Case.enmType) << Case.pszUrl;
        EXPECT_EQ(Kept.uPort, Case.uPort) << Case.pszUrl;
        EXPECT_EQ(Kept.strHost, Case.pszHost) << Case.pszUrl;
    }
    EXPECT_EQ(rtHttpApplyProxyList(m_hHttp, "http://h/", NULL), VINF_NOT_SUPPORTED);
}


TEST_F(HttpProxyTest, SystemStepWithoutWinHttpDecidesNothing)
{
    /* winhttp.dll is not there: nothing is decided, twice (the look-up result is kept). */
    EXPECT_EQ(rtHttpProxyFromSystem(m_hHttp, "http://h/"), VINF_NOT_SUPPORTED);
    // The second call takes the path where the failed look-up is already remembered, and must give
    // the same answer.
    EXPECT_EQ(rtHttpProxyFromSystem(m_hHttp, "https://h/"), VINF_NOT_SUPPORTED);
    EXPECT_EQ(keptProxy(m_hHttp).strHost, "<none>");

    /* So a request falls back on the environment, which knows no gopher. */
    char *psz = (char *)0x1;
    // Set so that the refusal can only come from the scheme: a usable all_proxy does not help a
    // scheme the environment step does not know.
    setenv("all_proxy", "127.0.0.1:1", 1);
    EXPECT_EQ(RTHttpGetText(m_hHttp, "gopher://127.0.0.1/", &psz), VERR_NOT_SUPPORTED);
    // The pointer started out as a non-null dummy, so this shows that a failing call resets the
    // output.
    EXPECT_EQ(psz, nullptr);
}


// A new handle follows the environment without any further call, and reads it again for each
// request, so changing a variable between requests is enough to change the route.
TEST_F(HttpProxyTest, RequestsGoThroughTheEnvironmentProxy)
{
    RecordingServer Proxy;
    RecordingServer Target;

    // Names under .invalid are reserved and do not resolve, so the request below can succeed only
    // if the proxy takes it.
    setenv("http_proxy", Proxy.hostPort().c_str(), 1);
    char *psz = NULL;
    ASSERT_EQ(RTHttpGetText(m_hHttp, "http://far.example.invalid/path", &psz), VINF_SUCCESS);
    EXPECT_STREQ(psz, "seen");
    RTHttpFreeResponseText(psz);
    // Must be fatal, as the next line indexes the first element.
    ASSERT_EQ(Proxy.lines().size(), 1u);
    // A proxy is sent the full URL in the request line, whereas a direct request carries just the
    // path. This form therefore proves which way the request went.
    EXPECT_EQ(Proxy.lines()[0], "GET http://far.example.invalid/path HTTP/1.1");

    /* Excluded by no_proxy: straight to the target. */
    setenv("no_proxy", "localhost, 127.0.0.1", 1);
    std::string const strUrl = "http://" + Target.hostPort() + "/direct";
    ASSERT_EQ(RTHttpGetText(m_hHttp, strUrl.c_str(), &psz), VINF_SUCCESS);
    RTHttpFreeResponseText(psz);
    // Still the one line from the first request, so the proxy was not asked on the way to the
    // target.
    EXPECT_EQ(Proxy.lines().size(), 1u);
    ASSERT_EQ(Target.lines().size(), 1u);
    EXPECT_EQ(Target.lines()[0], "GET /direct HTTP/1.1");

    /* Credentials in the proxy URL reach the proxy. */
    unsetenv("no_proxy");
    setenv("http_proxy", ("http://user:pw@" + Proxy.hostPort()).c_str(), 1);
    ASSERT_EQ(RTHttpGetText(m_hHttp, "http://far.example.invalid/auth", &psz), VINF_SUCCESS);
    RTHttpFreeResponseText(psz);
    EXPECT_EQ(Proxy.proxyAuth(), "Basic dXNlcjpwdw==");
}


// Other is named by the environment and Proxy by the fixed setting, so the two line counts show
// which source decided.
TEST_F(HttpProxyTest, FixedProxyStaysUntilSystemSettings)
{
    RecordingServer Proxy;
    RecordingServer Other;

    // The host is checked as a pointer, not just for null: a small address such as 0x10 is refused
    // as well.
    EXPECT_EQ(RTHttpSetProxy(m_hHttp, (const char *)(uintptr_t)0x10, 1, NULL, NULL), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTHttpSetProxy(NIL_RTHTTP, "p", 1, NULL, NULL), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTHttpUseSystemProxySettings(NIL_RTHTTP), VERR_INVALID_HANDLE);

    /* Port 0 means 1080. */
    EXPECT_EQ(RTHttpSetProxy(m_hHttp, "p.example", 0, NULL, NULL), VINF_SUCCESS);
    KeptProxy Kept = keptProxy(m_hHttp);
    EXPECT_EQ(Kept.uPort, 1080u);
    EXPECT_EQ(Kept.strHost, "p.example");

    /* A fixed proxy ignores the environment for every later request. */
    ASSERT_EQ(RTHttpSetProxy(m_hHttp, "127.0.0.1", Proxy.port(), NULL, NULL), VINF_SUCCESS);
    setenv("http_proxy", Other.hostPort().c_str(), 1);
    char *psz = NULL;
    // Two requests, because the proxy choice is made per request; a single one would not show that
    // the fixed setting lasts.
    for (unsigned i = 0; i < 2; i++)
    {
        ASSERT_EQ(RTHttpGetText(m_hHttp, "http://far.example.invalid/fixed", &psz), VINF_SUCCESS);
        RTHttpFreeResponseText(psz);
    }
    EXPECT_EQ(Proxy.lines().size(), 2u);
    EXPECT_EQ(Other.lines().size(), 0u);

    /* Back to the system settings: the environment decides again. */
    EXPECT_EQ(RTHttpUseSystemProxySettings(m_hHttp), VINF_SUCCESS);
    ASSERT_EQ(RTHttpGetText(m_hHttp, "http://far.example.invalid/env", &psz), VINF_SUCCESS);
    RTHttpFreeResponseText(psz);
    // Unchanged since the fixed setting was dropped, so the request went to Other alone.
    EXPECT_EQ(Proxy.lines().size(), 2u);
    ASSERT_EQ(Other.lines().size(), 1u);
    EXPECT_EQ(Other.lines()[0], "GET http://far.example.invalid/env HTTP/1.1");
}


TEST_F(HttpProxyTest, SocksThenHttpResetsTheType)
{
    RecordingServer Proxy;
    // Nothing connects to this address; the call just leaves a SOCKS type behind for the next
    // setting to replace.
    ASSERT_EQ(rtHttpApplyProxyUrl(m_hHttp, "socks5://127.0.0.1:1"), VINF_SUCCESS);
    EXPECT_EQ(keptProxy(m_hHttp).enmType, 5u);
    ASSERT_EQ(RTHttpSetProxy(m_hHttp, "127.0.0.1", Proxy.port(), NULL, NULL), VINF_SUCCESS);
    // A leftover type 5 would make libcurl open with a SOCKS handshake, and the HTTP server here
    // would see no request line.
    EXPECT_EQ(keptProxy(m_hHttp).enmType, 0u);

    /* libcurl really talks HTTP to the proxy now. */
    char *psz = NULL;
    ASSERT_EQ(RTHttpGetText(m_hHttp, "http://far.example.invalid/t", &psz), VINF_SUCCESS);
    RTHttpFreeResponseText(psz);
    ASSERT_EQ(Proxy.lines().size(), 1u);
    EXPECT_EQ(Proxy.lines()[0], "GET http://far.example.invalid/t HTTP/1.1");
}


TEST_F(HttpProxyTest, ChangesRefusedWhileARequestRuns)
{
    // The delay is the time window in which the refusals below must be checked; too short a value
    // lets the request finish first.
    RecordingServer Proxy(400 /*ms delay*/);
    ASSERT_EQ(RTHttpSetProxy(m_hHttp, "127.0.0.1", Proxy.port(), NULL, NULL), VINF_SUCCESS);
    // The request needs its own thread because RTHttpGetText() blocks until the response is there.
    std::thread Request([this] {
        char *psz = NULL;
        EXPECT_EQ(RTHttpGetText(m_hHttp, "http://far.example.invalid/slow", &psz), VINF_SUCCESS);
        RTHttpFreeResponseText(psz);
    });
    // serve() records the line before it sleeps, so a first line proves that the handle is busy
    // and the response is still to come.
    while (Proxy.lines().empty())
        usleep(1000);
    // These checks are not fatal, so the join below is reached even if one fails; leaving with a
    // joinable std::thread would terminate the process.
    EXPECT_EQ(RTHttpSetProxy(m_hHttp, "other", 1, NULL, NULL), VERR_WRONG_ORDER);
    EXPECT_EQ(RTHttpUseSystemProxySettings(m_hHttp), VERR_WRONG_ORDER);
    // Joined before the handle is read again and before Proxy is destroyed, as the request uses
    // both.
    Request.join();
    // The refused calls must not have changed anything, so the host from before the request is
    // still kept.
    EXPECT_EQ(keptProxy(m_hHttp).strHost, "127.0.0.1");
}

} /* namespace */
