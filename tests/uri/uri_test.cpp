/*
 * Tests of the URI functions: the parse table of offsets, lengths and ports,
 * the escape and scheme errors, the part getters, the percent-encoding set
 * byte for byte, URI building, the scheme test, and file URIs in both
 * directions with caller and allocated buffers.
 */
#include <gtest/gtest.h>

#include <nelk/uri.h>
#include <nelk/err.h>
#include <nelk/path.h>
#include <nelk/strbase.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

/** A string from the library that frees itself; "(null)" for null. */
std::string take(char *psz)
{
    if (!psz)
        return "(null)";
    std::string str(psz);
    RTStrFree(psz);
    return str;
}

/** A part of a parsed URI as text. */
std::string part(const char *pszUri, size_t off, size_t cch)
{
    return std::string(pszUri + off, cch);
}

TEST(Uri, ParseTable)
{
    struct Case
    {
        const char *pszUri;
        const char *pszScheme, *pszAuthority, *pszUser, *pszPassword, *pszHost, *pszPath, *pszQuery, *pszFragment;
        uint32_t    uPort;
        uint32_t    fFlags;
    };
    const Case aCases[] =
    {
        { "http://user:pass@host.example:8080/a%20b/c?x=1&y=2#frag",
          "http", "user:pass@host.example:8080", "user", "pass", "host.example", "/a%20b/c", "x=1&y=2", "frag", 8080, 3 },
        { "https://example.com", "https", "example.com", "", "", "example.com", "", "", "", UINT32_MAX, 2 },
        { "ftp://anon@ftp.example/pub/", "ftp", "anon@ftp.example", "anon", "", "ftp.example", "/pub/", "", "", UINT32_MAX, 2 },
        { "http://host:/x", "http", "host:", "", "", "host", "/x", "", "", 0, 2 },
        { "mailto:someone@example.com", "mailto", "", "", "", "", "someone@example.com", "", "", UINT32_MAX, 0 },
        { "file:///C:/Windows", "file", "", "", "", "", "/C:/Windows", "", "", UINT32_MAX, 2 },
        { "urn:a?b#c?d", "urn", "", "", "", "", "a", "b", "c?d", UINT32_MAX, 0 },
        { "urn:a#b?c", "urn", "", "", "", "", "a", "", "b?c", UINT32_MAX, 0 },
        { "x-y.z+1://h?q", "x-y.z+1", "h", "", "", "h", "", "q", "", UINT32_MAX, 2 },
        { "http://h:4294967289/", "http", "h:4294967289", "", "", "h", "/", "", "", 4294967289u, 2 },
        { "ss:%C3%A9t%C3%A9", "ss", "", "", "", "", "%C3%A9t%C3%A9", "", "", UINT32_MAX, 1 },
    };
    for (const Case &C : aCases)
    {
        RTURIPARSED Parsed;
        ASSERT_EQ(RTUriParse(C.pszUri, &Parsed), VINF_SUCCESS) << C.pszUri;
        EXPECT_EQ(Parsed.u32Magic, RTURIPARSED_MAGIC);
        EXPECT_EQ(Parsed.fFlags, C.fFlags) << C.pszUri;
        EXPECT_EQ(part(C.pszUri, 0, Parsed.cchScheme), C.pszScheme) << C.pszUri;
        EXPECT_EQ(part(C.pszUri, Parsed.offAuthority, Parsed.cchAuthority), C.pszAuthority) << C.pszUri;
        EXPECT_EQ(part(C.pszUri, Parsed.offAuthorityUsername, Parsed.cchAuthorityUsername), C.pszUser) << C.pszUri;
        EXPECT_EQ(part(C.pszUri, Parsed.offAuthorityPassword, Parsed.cchAuthorityPassword), C.pszPassword) << C.pszUri;
        EXPECT_EQ(part(C.pszUri, Parsed.offAuthorityHost, Parsed.cchAuthorityHost), C.pszHost) << C.pszUri;
        EXPECT_EQ(part(C.pszUri, Parsed.offPath, Parsed.cchPath), C.pszPath) << C.pszUri;
        EXPECT_EQ(part(C.pszUri, Parsed.offQuery, Parsed.cchQuery), C.pszQuery) << C.pszUri;
        EXPECT_EQ(part(C.pszUri, Parsed.offFragment, Parsed.cchFragment), C.pszFragment) << C.pszUri;
        EXPECT_EQ(Parsed.uAuthorityPort, C.uPort) << C.pszUri;
        EXPECT_EQ(RTUriParsedAuthorityPort(C.pszUri, &Parsed), C.uPort) << C.pszUri;
    }

    /* Offsets of the first row, and the decoded getters. */
    const char *pszUri = aCases[0].pszUri;
    RTURIPARSED Parsed;
    ASSERT_EQ(RTUriParse(pszUri, &Parsed), VINF_SUCCESS);
    EXPECT_EQ(Parsed.cchScheme, 4u);
    EXPECT_EQ(Parsed.offAuthority, 7u);
    EXPECT_EQ(Parsed.offAuthorityUsername, 7u);
    EXPECT_EQ(Parsed.offAuthorityPassword, 12u);
    EXPECT_EQ(Parsed.offAuthorityHost, 17u);
    EXPECT_EQ(Parsed.offPath, 34u);
    EXPECT_EQ(Parsed.offQuery, 43u);
    EXPECT_EQ(Parsed.offFragment, 51u);
    EXPECT_EQ(take(RTUriParsedScheme(pszUri, &Parsed)), "http");
    EXPECT_EQ(take(RTUriParsedAuthority(pszUri, &Parsed)), "user:pass@host.example:8080");
    EXPECT_EQ(take(RTUriParsedAuthorityUsername(pszUri, &Parsed)), "user");
    EXPECT_EQ(take(RTUriParsedAuthorityPassword(pszUri, &Parsed)), "pass");
    EXPECT_EQ(take(RTUriParsedAuthorityHost(pszUri, &Parsed)), "host.example");
    EXPECT_EQ(take(RTUriParsedPath(pszUri, &Parsed)), "/a b/c");
    EXPECT_EQ(take(RTUriParsedQuery(pszUri, &Parsed)), "x=1&y=2");
    EXPECT_EQ(take(RTUriParsedFragment(pszUri, &Parsed)), "frag");

    /* An empty authority: "" as the authority, no host. */
    const char *pszFile = "file:///path";
    ASSERT_EQ(RTUriParse(pszFile, &Parsed), VINF_SUCCESS);
    EXPECT_EQ(take(RTUriParsedAuthority(pszFile, &Parsed)), "");
    EXPECT_EQ(take(RTUriParsedAuthorityHost(pszFile, &Parsed)), "(null)");
    EXPECT_EQ(take(RTUriParsedQuery(pszFile, &Parsed)), "(null)");
    /* No authority at all. */
    const char *pszMail = "mailto:a@b";
    ASSERT_EQ(RTUriParse(pszMail, &Parsed), VINF_SUCCESS);
    EXPECT_EQ(take(RTUriParsedAuthority(pszMail, &Parsed)), "(null)");
    /* A decoded path with UTF-8 escapes; an incomplete escape in a part copies through. */
    const char *pszUtf8 = "ss:%C3%A9t%C3%A9";
    ASSERT_EQ(RTUriParse(pszUtf8, &Parsed), VINF_SUCCESS);
    EXPECT_EQ(take(RTUriParsedPath(pszUtf8, &Parsed)), "\xC3\xA9t\xC3\xA9");

    /* Bad records and pointers. */
    RTURIPARSED Bad = Parsed;
    Bad.u32Magic = 0;
    EXPECT_EQ(RTUriParsedScheme(pszUtf8, &Bad), nullptr);
    EXPECT_EQ(RTUriParsedPath(pszUtf8, &Bad), nullptr);
    EXPECT_EQ(RTUriParsedPath(pszUtf8, nullptr), nullptr);
    EXPECT_EQ(RTUriParsedAuthorityPort(pszUtf8, &Bad), UINT32_MAX);
    EXPECT_EQ(RTUriParse(pszUtf8, nullptr), VERR_INVALID_POINTER);
    EXPECT_EQ(RTUriParse(nullptr, &Parsed), VERR_INVALID_POINTER);
    EXPECT_EQ(Parsed.u32Magic, 0u);
}

TEST(Uri, ParseErrors)
{
    struct Case { const char *pszUri; int rc; };
    const Case aCases[] =
    {
        { "",                       VERR_URI_EMPTY },
        { "a:",                     VERR_URI_TOO_SHORT },
        { "C:\\dir",                VERR_URI_INVALID_SCHEME },
        { "1http://x",              VERR_URI_INVALID_SCHEME },
        { "ht_tp://x",              VERR_URI_INVALID_SCHEME },
        { "noscheme",               VERR_URI_INVALID_SCHEME },
        { "http://host:80a/",       VERR_URI_INVALID_PORT_NUMBER },
        { "http://h:4294967290/",   VERR_URI_INVALID_PORT_NUMBER },
        { "http://h:99999999999/",  VERR_URI_INVALID_PORT_NUMBER },
        { "http://[::1]/",          VERR_URI_INVALID_PORT_NUMBER },
        { "http://h/%00",           VERR_URI_ESCAPED_ZERO },
        { "http://h/%C3",           VERR_URI_MISSING_UTF8_CONTINUATION_BYTE },
        { "http://h/%C3x",          VERR_URI_MISSING_UTF8_CONTINUATION_BYTE },
        { "http://h/%C3%41",        VERR_URI_MISSING_UTF8_CONTINUATION_BYTE },
        { "http://h/%C3%C3",        VERR_URI_INVALID_ESCAPED_UTF8_CONTINUATION_BYTE },
        { "http://h/%A9",           VERR_URI_INVALID_ESCAPED_UTF8_LEAD_BYTE },
        { "http://h/%FF",           VERR_URI_INVALID_ESCAPED_UTF8_LEAD_BYTE },
        { "http://h/%C0%80",        VERR_URI_ESCAPED_CHARS_NOT_VALID_UTF8 },
        { "http://h/%E2%82",        VERR_URI_MISSING_UTF8_CONTINUATION_BYTE },
        { "http://h/%4",            VERR_URI_INVALID_ESCAPE_SEQ },
        { "http://h/%",             VERR_URI_INVALID_ESCAPE_SEQ },
        { "http://h/%zz",           VERR_URI_INVALID_ESCAPE_SEQ },
        { "http://h/\xC3",          VERR_INVALID_UTF8_ENCODING },
    };
    for (const Case &C : aCases)
    {
        RTURIPARSED Parsed;
        std::memset(&Parsed, 0xcc, sizeof(Parsed));
        EXPECT_EQ(RTUriParse(C.pszUri, &Parsed), C.rc) << C.pszUri;
        EXPECT_NE(Parsed.u32Magic, RTURIPARSED_MAGIC) << C.pszUri;
    }
    const char *apszOk[] = { "http://h/%C3%A9", "http://h/%E2%82%AC", "http://h/%F0%9F%98%80", "http://h/%41%42", "http://h/a%2Fb" };
    for (const char *psz : apszOk)
    {
        RTURIPARSED Parsed;
        EXPECT_EQ(RTUriParse(psz, &Parsed), VINF_SUCCESS) << psz;
    }
}

TEST(Uri, EncodingSetByteForByte)
{
    /* Every byte 1..255 as the path of a built URI: escaped or copied exactly per the set. */
    for (unsigned uch = 1; uch < 256; uch++)
    {
        char szPath[2] = { (char)uch, '\0' };
        std::string strUri = take(RTUriCreate("x", nullptr, szPath, nullptr, nullptr));
        bool const fEscaped = uch <= 0x20 || uch == 0x22 || uch == 0x23 || uch == 0x25 || uch == 0x3c || uch == 0x3e
                           || (uch >= 0x5b && uch <= 0x5e) || uch == 0x60 || (uch >= 0x7b && uch <= 0x7d);
        char szExpected[8];
        if (fEscaped)
            std::snprintf(szExpected, sizeof(szExpected), "x:%%%02X", uch);
        else
            std::snprintf(szExpected, sizeof(szExpected), "x:%c", (char)uch);
        EXPECT_EQ(strUri, szExpected) << uch;
    }
}

TEST(Uri, CreateAndSchemeMatch)
{
    EXPECT_EQ(take(RTUriCreate("http", "user@host:80", "/a b/c", "q=1 2", "f#g")),
              "http://user@host:80/a%20b/c?q=1%202#f%23g");
    EXPECT_EQ(take(RTUriCreate("mailto", nullptr, "me@example.com", nullptr, nullptr)), "mailto:me@example.com");
    EXPECT_EQ(take(RTUriCreate("s", "", nullptr, "", "")), "s://?#");
    EXPECT_EQ(take(RTUriCreate("s", nullptr, "C:\\x", nullptr, nullptr)), "s:C:%5Cx");
    EXPECT_EQ(RTUriCreate(nullptr, "a", "b", nullptr, nullptr), nullptr);

    EXPECT_TRUE(RTUriIsSchemeMatch("HTTP://x", "http"));
    EXPECT_TRUE(RTUriIsSchemeMatch("file:", "FILE"));
    EXPECT_FALSE(RTUriIsSchemeMatch("https://x", "http"));
    EXPECT_FALSE(RTUriIsSchemeMatch("http", "http"));
    EXPECT_FALSE(RTUriIsSchemeMatch(nullptr, "http"));
}

TEST(Uri, FileCreate)
{
    EXPECT_EQ(take(RTUriFileCreate("C:\\Program Files\\x")), "file:///C:/Program%20Files/x");
    EXPECT_EQ(take(RTUriFileCreate("\\\\server\\share\\x")), "file://server/share/x");
    EXPECT_EQ(take(RTUriFileCreate("/tmp/a#b")), "file:///tmp/a%23b");
    EXPECT_EQ(take(RTUriFileCreate("rel\\dir")), "file:///rel/dir");

    /* Unix style keeps backslashes escaped and only "/" separates. */
    char *pszUri = nullptr;
    size_t cch = 0;
    ASSERT_EQ(RTUriFileCreateEx("/usr/a\\b", RTPATH_STYLE_UNIX, &pszUri, 0, &cch), VINF_SUCCESS);
    EXPECT_STREQ(pszUri, "file:///usr/a%5Cb");
    EXPECT_EQ(cch, std::strlen("usr/a%5Cb"));
    RTStrFree(pszUri);

    /* A caller buffer: exactly big enough, and one byte short. */
    const char *pszPath = "C:\\x y";
    size_t const cbNeeded = std::strlen("file:///C:/x%20y") + 1;
    char szBuf[64];
    char *pszBuf = szBuf;
    EXPECT_EQ(RTUriFileCreateEx(pszPath, RTPATH_STYLE_DOS, &pszBuf, cbNeeded, nullptr), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "file:///C:/x%20y");
    EXPECT_EQ(pszBuf, szBuf);
    EXPECT_EQ(RTUriFileCreateEx(pszPath, RTPATH_STYLE_DOS, &pszBuf, cbNeeded - 1, nullptr), VERR_BUFFER_OVERFLOW);
    /* An allocated buffer of at least the asked size. */
    pszUri = nullptr;
    EXPECT_EQ(RTUriFileCreateEx(pszPath, RTPATH_STYLE_HOST, &pszUri, 200, nullptr), VINF_SUCCESS);
    EXPECT_STREQ(pszUri, "file:///C:/x%20y");
    RTStrFree(pszUri);

    EXPECT_EQ(RTUriFileCreateEx(pszPath, 3, &pszUri, 0, nullptr), VERR_INVALID_FLAGS);
    EXPECT_EQ(RTUriFileCreateEx(pszPath, RTPATH_STYLE_DOS, nullptr, 0, nullptr), VERR_INVALID_POINTER);
    cch = 0;
    EXPECT_EQ(RTUriFileCreateEx(pszPath, 7, &pszUri, 0, &cch), VERR_INVALID_FLAGS);
    EXPECT_EQ(cch, SIZE_MAX);
}

TEST(Uri, FilePath)
{
    struct Case { const char *pszUri; const char *pszDos; const char *pszUnix; };
    const Case aCases[] =
    {
        { "file:///C:/Windows",             "C:\\Windows",            "C:/Windows" },
        { "file://localhost/C:/Windows",    "C:\\Windows",            "C:/Windows" },
        { "FILE://LocalHost/C:/Windows",    "C:\\Windows",            "C:/Windows" },
        { "file:/C|/Windows",               "C:\\Windows",            "C:/Windows" },
        { "file://C|/Windows",              "C:\\Windows",            "C:/Windows" },
        { "file:////server/share",          "\\\\server\\share",      "//server/share" },
        { "file://///server/a%20b",         "\\\\server\\a b",        "//server/a b" },
        { "file:////server/a%20b",          "\\\\server\\a%20b",      "//server/a%20b" },
        { "file://server/share/x",          "\\\\server\\share\\x",   "//server/share/x" },
        { "file:///C:/Program%20Files/x",   "C:\\Program Files\\x",   "C:/Program Files/x" },
        { "file:///tmp/a%23b",              "\\tmp\\a#b",             "/tmp/a#b" },
    };
    for (const Case &C : aCases)
    {
        EXPECT_EQ(take(RTUriFilePath(C.pszUri)), C.pszDos) << C.pszUri;
        char *pszPath = nullptr;
        ASSERT_EQ(RTUriFilePathEx(C.pszUri, RTPATH_STYLE_UNIX, &pszPath, 0, nullptr), VINF_SUCCESS) << C.pszUri;
        EXPECT_STREQ(pszPath, C.pszUnix) << C.pszUri;
        RTStrFree(pszPath);
    }

    /* Both ways: create a URI and read the path back. */
    for (const char *pszPath : { "C:\\Program Files\\x", "\\\\server\\share\\x", "C:\\a%b#c" })
        EXPECT_EQ(take(RTUriFilePath(take(RTUriFileCreate(pszPath)).c_str())), pszPath) << pszPath;

    /* A caller buffer one byte too small reports the needed length. */
    char szBuf[32];
    char *pszBuf = szBuf;
    size_t cch = 0;
    size_t const cchNeeded = std::strlen("C:\\Windows");
    EXPECT_EQ(RTUriFilePathEx("file:///C:/Windows", RTPATH_STYLE_DOS, &pszBuf, cchNeeded, &cch), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(cch, cchNeeded);
    EXPECT_EQ(RTUriFilePathEx("file:///C:/Windows", RTPATH_STYLE_DOS, &pszBuf, cchNeeded + 1, &cch), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "C:\\Windows");
    EXPECT_EQ(cch, cchNeeded);

    char *pszPath = nullptr;
    EXPECT_EQ(RTUriFilePathEx("http://x/y", RTPATH_STYLE_DOS, &pszPath, 0, nullptr), VERR_URI_NOT_FILE_SCHEME);
    EXPECT_EQ(RTUriFilePathEx("file", RTPATH_STYLE_DOS, &pszPath, 0, nullptr), VERR_URI_NOT_FILE_SCHEME);
    EXPECT_EQ(RTUriFilePathEx("file://", RTPATH_STYLE_DOS, &pszPath, 0, nullptr), VERR_PATH_ZERO_LENGTH);
    EXPECT_EQ(RTUriFilePathEx("file:///x%00", RTPATH_STYLE_DOS, &pszPath, 0, nullptr), VERR_URI_ESCAPED_ZERO);
    EXPECT_EQ(RTUriFilePathEx("file:///x", 3, &pszPath, 0, nullptr), VERR_INVALID_FLAGS);
    EXPECT_EQ(RTUriFilePathEx(nullptr, RTPATH_STYLE_DOS, &pszPath, 0, nullptr), VERR_INVALID_POINTER);
    EXPECT_EQ(pszPath, nullptr);
    EXPECT_EQ(RTUriFilePath("file:"), nullptr);
}

} /* anonymous namespace */
