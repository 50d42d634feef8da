/*
 * Tests of path parsing, splitting and reassembly on one table of DOS and
 * Unix paths (drives, UNC roots, leading and trailing separators, "." and
 * "..", both separators, suffixes, the NO_START/NO_END modes), plus the
 * argument checks, small buffers and the 16-bit length limit.
 */
#include <gtest/gtest.h>

#include <nelk/path.h>
#include <nelk/err.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// One row drives both table tests: the path is parsed or split with fFlags, the result is checked
// field by field, and then it is put together again and compared with pszReassembled.
struct PARSECASE
{
    const char *pszPath;
    // Parsing and splitting get the whole value; reassembly gets only the bits within
    // RTPATH_STYLE_MASK.
    uint32_t    fFlags;
    // Compared for equality, not as a mask, so a property bit too many fails a row just as a
    // missing one does.
    uint16_t    fProps;
    // Length of the reassembled path without its terminator, which can be less than the input
    // length: "a//b\\\c/" has 9 characters, but collapsing the repeated separators leaves 6.
    uint16_t    cchPath;
    // Text as it stands in the input. A root keeps its source separator here, so "C:/" is expected
    // even where pszReassembled begins with "C:\".
    std::vector<std::string> Comps;
    const char *pszSuffix;      /* nullptr: none */
    const char *pszReassembled; /* with the separator of the style */
};

// Rows with flags 0 expect both separators to be recognised and backslashes to be written. With
// flags 2 a backslash is an ordinary character, so "a\b.c" is a single component. Names such as
// ".profile" and "a." have no suffix, and "file.tar.gz" has only ".gz".
const PARSECASE g_aParseCases[] =
{
    { "C:\\",                       0, 0x160, 3,  { "C:\\" },                          nullptr, "C:\\" },
    { "C:\\dir\\",                  0, 0x162, 7,  { "C:\\", "dir" },                   nullptr, "C:\\dir\\" },
    { "C:/dir/file.tar.gz",         0, 0x165, 18, { "C:/", "dir", "file.tar.gz" },     ".gz",   "C:\\dir\\file.tar.gz" },
    { "\\\\server\\share\\file.txt",0, 0x135, 23, { "\\\\server\\", "share", "file.txt" }, ".txt", "\\\\server\\share\\file.txt" },
    { "\\\\server\\",               0, 0x130, 9,  { "\\\\server\\" },                  nullptr, "\\\\server\\" },
    { "\\\\server",                 0, 0x621, 7,  { "\\", "server" },                  nullptr, "\\server" },
    { "C:\\a\\..\\b",               0, 0x1261, 9, { "C:\\", "a", "..", "b" },          nullptr, "C:\\a\\..\\b" },
    { "C:\\a\\.\\b\\..",            0, 0x1a61, 11, { "C:\\", "a", ".", "b", ".." },    nullptr, "C:\\a\\.\\b\\.." },
    { "C:foo",                      0, 0x241, 5,  { "C:", "foo" },                     nullptr, "C:foo" },
    { "C:",                         0, 0x240, 2,  { "C:" },                            nullptr, "C:" },
    { "C:\\\\x",                    0, 0x561, 4,  { "C:\\", "x" },                     nullptr, "C:\\x" },
    { "\\",                         0, 0x220, 1,  { "\\" },                            nullptr, "\\" },
    { "\\\\",                       0, 0x620, 1,  { "\\" },                            nullptr, "\\" },
    { "///x",                       0, 0x621, 2,  { "/", "x" },                        nullptr, "\\x" },
    { "\\dir\\file.c",              0, 0x225, 11, { "\\", "dir", "file.c" },           ".c",    "\\dir\\file.c" },
    { "a//b\\\\\\c/",               0, 0x602, 6,  { "a", "b", "c" },                   nullptr, "a\\b\\c\\" },
    { "./x",                        0, 0xa01, 3,  { ".", "x" },                        nullptr, ".\\x" },
    { ".profile",                   0, 0x201, 8,  { ".profile" },                      nullptr, ".profile" },
    { "a.",                         0, 0x201, 2,  { "a." },                            nullptr, "a." },
    { "dir\\.profile",              0, 0x201, 12, { "dir", ".profile" },               nullptr, "dir\\.profile" },
    { "1:x",                        0, 0x201, 3,  { "1:x" },                           nullptr, "1:x" },
    /* Unix style. */
    { "/usr/lib/",                  2, 0x122, 9,  { "/", "usr", "lib" },               nullptr, "/usr/lib/" },
    { "C:\\x",                      2, 0x201, 4,  { "C:\\x" },                         nullptr, "C:\\x" },
    { "a\\b.c",                     2, 0x205, 5,  { "a\\b.c" },                        ".c",    "a\\b.c" },
    { "//x/../y",                   2, 0x1621, 7, { "/", "x", "..", "y" },             nullptr, "/x/../y" },
    /* Strings from the middle or the end of a path. */
    { "\\\\a\\b",                   RTPATH_PARSE_NO_START, 0x601, 3, { "a", "b" },    nullptr, "a\\b" },
    { "a\\b",                       RTPATH_PARSE_NO_START, 0x201, 3, { "a", "b" },    nullptr, "a\\b" },
    { "a\\b\\",                     RTPATH_PARSE_NO_END,   0x600, 3, { "a", "b" },    nullptr, "a\\b" },
    { "a\\b.txt",                   RTPATH_PARSE_NO_END,   0x200, 7, { "a", "b.txt" }, nullptr, "a\\b.txt" },
};

// Names the row in failure output, since the assertions inside the loops are shared by all rows.
// The flags are printed in decimal.
std::string caseName(const PARSECASE &Case)
{
    return std::string("'") + Case.pszPath + "' flags " + std::to_string(Case.fFlags);
}

} /* anonymous namespace */

// Checks the parsed record first and then feeds the same record to reassembly. The record holds
// offsets, not text, so the original string has to be passed along with it both times.
TEST(PathParse, Table)
{
    for (const PARSECASE &Case : g_aParseCases)
    {
        SCOPED_TRACE(caseName(Case));
        // The byte array provides room for the component entries that follow the record's header;
        // passing sizeof(u) tells the parser how much of it may be used.
        union { RTPATHPARSED Parsed; uint8_t ab[1024]; } u;
        ASSERT_EQ(RTPathParse(Case.pszPath, &u.Parsed, sizeof(u), Case.fFlags), VINF_SUCCESS);
        EXPECT_EQ(u.Parsed.fProps, Case.fProps);
        EXPECT_EQ(u.Parsed.cchPath, Case.cchPath);
        // Fatal on purpose, because the loop below indexes both lists by the expected count. A
        // failed ASSERT leaves the test, so later rows are not run.
        ASSERT_EQ(u.Parsed.cComps, Case.Comps.size());
        // Components are offset and length pairs into the input and are not terminated. For
        // "C:/dir/file.tar.gz" they are 0/3, 3/3 and 7/11.
        for (size_t i = 0; i < Case.Comps.size(); i++)
            EXPECT_EQ(std::string(&Case.pszPath[u.Parsed.aComps[i].off], u.Parsed.aComps[i].cch), Case.Comps[i]) << i;
        if (Case.pszSuffix)
        {
            EXPECT_EQ(std::string(&Case.pszPath[u.Parsed.offSuffix], u.Parsed.cchSuffix), Case.pszSuffix);
            EXPECT_TRUE(u.Parsed.fProps & RTPATHPROP_SUFFIX);
        }
        else
        {
            // Without a suffix the offset is the full input length, not cchPath: for "a//b\\\c/"
            // it is 9 while cchPath is 6.
            EXPECT_EQ(u.Parsed.offSuffix, std::strlen(Case.pszPath));
            EXPECT_EQ(u.Parsed.cchSuffix, 0);
        }

        char szPath[256];
        // The mask is needed because reassembly refuses parse flags such as RTPATH_PARSE_NO_START,
        // as ReassembleErrors checks.
        ASSERT_EQ(RTPathParsedReassemble(Case.pszPath, &u.Parsed, Case.fFlags & RTPATH_STYLE_MASK, szPath, sizeof(szPath)),
                  VINF_SUCCESS);
        EXPECT_STREQ(szPath, Case.pszReassembled);
        EXPECT_EQ(std::strlen(szPath), Case.cchPath);
    }
}

TEST(PathParse, Errors)
{
    union { RTPATHPARSED Parsed; uint8_t ab[256]; } u;
    // One byte short of the fixed header is a bad parameter; a buffer that holds the header but
    // too few components gives VERR_BUFFER_OVERFLOW instead.
    EXPECT_EQ(RTPathParse("a", &u.Parsed, RT_UOFFSETOF(RTPATHPARSED, aComps) - 1, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTPathParse(nullptr, &u.Parsed, sizeof(u), 0), VERR_INVALID_POINTER);
    EXPECT_EQ(RTPathParse("a", nullptr, sizeof(u), 0), VERR_INVALID_POINTER);
    EXPECT_EQ(RTPathParse("", &u.Parsed, sizeof(u), 0), VERR_PATH_ZERO_LENGTH);
    EXPECT_EQ(RTPathParse("a", &u.Parsed, sizeof(u), 3), VERR_INVALID_FLAGS);
    EXPECT_EQ(RTPathParse("a", &u.Parsed, sizeof(u), 0x40), VERR_INVALID_FLAGS);
    // NO_START drops leading separators, and this string has nothing else, so no component is
    // left. Without the flag, "\\" in the table still yields a root.
    EXPECT_EQ(RTPathParse("\\\\/", &u.Parsed, sizeof(u), RTPATH_PARSE_NO_START), VERR_PATH_ZERO_LENGTH);
}

TEST(PathParse, SmallBufferReportsCount)
{
    /* Room for two components on a four-component path: the header still tells the count. */
    union { RTPATHPARSED Parsed; uint8_t ab[64]; } u;
    // Only this many bytes are offered although the union is larger, so the overflow depends on cb
    // and not on the storage.
    size_t const cb = RT_UOFFSETOF(RTPATHPARSED, aComps) + 2 * sizeof(u.Parsed.aComps[0]);
    EXPECT_EQ(RTPathParse("C:\\a\\b\\c", &u.Parsed, cb, 0), VERR_BUFFER_OVERFLOW);
    // The components are "C:\", "a", "b" and "c". The count, length and properties are complete
    // despite the overflow, so a caller can size a second attempt from cComps.
    EXPECT_EQ(u.Parsed.cComps, 4);
    EXPECT_EQ(u.Parsed.cchPath, 8);
    EXPECT_EQ(u.Parsed.fProps, 0x161);
}

TEST(PathParse, LengthLimit)
{
    std::vector<uint8_t> abBuf(sizeof(RTPATHPARSED) + 16);
    PRTPATHPARSED pParsed = reinterpret_cast<PRTPATHPARSED>(abBuf.data());

    // 65535 is the largest value a uint16_t holds, so this length passes and one more character
    // must be refused.
    std::string strPath(65535, 'a');
    EXPECT_EQ(RTPathParse(strPath.c_str(), pParsed, abBuf.size(), 0), VINF_SUCCESS);
    EXPECT_EQ(pParsed->cchPath, 65535);
    strPath += 'a';
    EXPECT_EQ(RTPathParse(strPath.c_str(), pParsed, abBuf.size(), 0), VERR_FILENAME_TOO_LONG);
    /* Trailing separators beyond the limit cannot be recorded either. */
    strPath = "a" + std::string(70000, '\\');
    // Collapsed, this would be just "a\", so the limit has to apply to the 70001 input characters
    // and not only to the resulting path.
    EXPECT_EQ(RTPathParse(strPath.c_str(), pParsed, abBuf.size(), 0), VERR_FILENAME_TOO_LONG);
}

TEST(PathParse, ReassembleErrors)
{
    union { RTPATHPARSED Parsed; uint8_t ab[256]; } u;
    ASSERT_EQ(RTPathParse("C:\\dir\\file", &u.Parsed, sizeof(u), 0), VINF_SUCCESS);
    char szPath[64];
    EXPECT_EQ(RTPathParsedReassemble("C:\\dir\\file", &u.Parsed, RTPATH_PARSE_NO_START, szPath, sizeof(szPath)), VERR_INVALID_FLAGS);
    EXPECT_EQ(RTPathParsedReassemble("C:\\dir\\file", &u.Parsed, 3, szPath, sizeof(szPath)), VERR_INVALID_FLAGS);
    // The path has 11 characters and its terminator needs a twelfth byte, so 11 fails and 12
    // succeeds.
    EXPECT_EQ(RTPathParsedReassemble("C:\\dir\\file", &u.Parsed, 0, szPath, 11), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTPathParsedReassemble("C:\\dir\\file", &u.Parsed, 0, szPath, 12), VINF_SUCCESS);
    // The separator is chosen at reassembly: a record parsed with flags 0 comes out with slashes,
    // the one in the root included.
    EXPECT_EQ(RTPathParsedReassemble("C:\\dir\\file", &u.Parsed, RTPATH_STYLE_UNIX, szPath, 12), VINF_SUCCESS);
    EXPECT_STREQ(szPath, "C:/dir/file");
    EXPECT_EQ(RTPathParsedReassemble(nullptr, &u.Parsed, 0, szPath, sizeof(szPath)), VERR_INVALID_POINTER);

    /* A record that does not fit its own length, or points outside the string. */
    u.Parsed.cchPath = 5;
    EXPECT_EQ(RTPathParsedReassemble("C:\\dir\\file", &u.Parsed, 0, szPath, sizeof(szPath)), VERR_INVALID_PARAMETER);
    // Restores the true length, so that the next call fails because of the short string: "C:\d"
    // has 4 characters, while the recorded components reach to offset 11.
    u.Parsed.cchPath = 11;
    EXPECT_EQ(RTPathParsedReassemble("C:\\d", &u.Parsed, 0, szPath, sizeof(szPath)), VERR_INVALID_PARAMETER);
    u.Parsed.cComps = 0;
    EXPECT_EQ(RTPathParsedReassemble("C:\\dir\\file", &u.Parsed, 0, szPath, sizeof(szPath)), VERR_INVALID_PARAMETER);
}

// Runs the same rows through the allocating variant, which must agree with the parser on
// properties, length, components and suffix, and must rebuild the same path without needing the
// original string.
TEST(PathSplit, Table)
{
    for (const PARSECASE &Case : g_aParseCases)
    {
        SCOPED_TRACE(caseName(Case));
        PRTPATHSPLIT pSplit = nullptr;
        ASSERT_EQ(RTPathSplitA(Case.pszPath, &pSplit, Case.fFlags), VINF_SUCCESS);
        ASSERT_NE(pSplit, nullptr);
        EXPECT_EQ(pSplit->fProps, Case.fProps);
        EXPECT_EQ(pSplit->cchPath, Case.cchPath);
        EXPECT_EQ(pSplit->u16Reserved, 0);
        ASSERT_EQ(pSplit->cComps, Case.Comps.size());
        // Unlike the parser's offsets, these are terminated strings and can be compared directly.
        for (size_t i = 0; i < Case.Comps.size(); i++)
            EXPECT_STREQ(pSplit->apszComps[i], Case.Comps[i].c_str()) << i;
        // A missing suffix is reported as a pointer to the terminator of the last component, not
        // as null, hence the pointer comparison below. The index is valid because no row expects
        // zero components.
        const char *pszLast = pSplit->apszComps[pSplit->cComps - 1];
        if (Case.pszSuffix)
            EXPECT_STREQ(pSplit->pszSuffix, Case.pszSuffix);
        else
            EXPECT_EQ(pSplit->pszSuffix, pszLast + std::strlen(pszLast));

        char szPath[256];
        ASSERT_EQ(RTPathSplitReassemble(pSplit, Case.fFlags & RTPATH_STYLE_MASK, szPath, sizeof(szPath)), VINF_SUCCESS);
        EXPECT_STREQ(szPath, Case.pszReassembled);
        RTPathSplitFree(pSplit);
    }
}

// Walks the buffer size over its limits: below the header, header only, one byte short, and exact.
TEST(PathSplit, CallerBuffer)
{
    union { RTPATHSPLIT Split; uint8_t ab[256]; } u;
    const char *pszPath = "C:\\dir\\sub\\file.txt";
    /* Bytes needed: header, 4 pointers, path length (19) + 1 + 1 (no trailing slash). */
    uint32_t const cbNeeded = RT_UOFFSETOF(RTPATHSPLIT, apszComps) + 4 * sizeof(char *) + 19 + 2;

    EXPECT_EQ(RTPathSplit(pszPath, &u.Split, RT_UOFFSETOF(RTPATHSPLIT, apszComps) - 1, 0), VERR_INVALID_PARAMETER);
    // With the header present but no room for pointers or text, the call fails yet still fills in
    // cbNeeded, which the caller can use to retry.
    EXPECT_EQ(RTPathSplit(pszPath, &u.Split, RT_UOFFSETOF(RTPATHSPLIT, apszComps), 0), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(u.Split.cbNeeded, cbNeeded);
    EXPECT_EQ(RTPathSplit(pszPath, &u.Split, cbNeeded - 1, 0), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(u.Split.cbNeeded, cbNeeded);
    // The reported size is exact: one byte less failed above, and this many must do.
    ASSERT_EQ(RTPathSplit(pszPath, &u.Split, cbNeeded, 0), VINF_SUCCESS);
    EXPECT_EQ(u.Split.cbNeeded, cbNeeded);
    EXPECT_STREQ(u.Split.apszComps[0], "C:\\");
    EXPECT_STREQ(u.Split.apszComps[3], "file.txt");
    EXPECT_STREQ(u.Split.pszSuffix, ".txt");
    /* Everything lies inside the bytes needed. */
    EXPECT_GE(u.Split.apszComps[0], reinterpret_cast<char *>(&u.Split.apszComps[4]));

    EXPECT_EQ(RTPathSplit("", &u.Split, sizeof(u), 0), VERR_PATH_ZERO_LENGTH);
    EXPECT_EQ(RTPathSplit("a", &u.Split, sizeof(u), 0x100), VERR_INVALID_FLAGS);
    EXPECT_EQ(RTPathSplit(nullptr, &u.Split, sizeof(u), 0), VERR_INVALID_POINTER);
}

TEST(PathSplit, AllocatingManyComponents)
{
    /* Many short components outgrow the first guess, so the retry is taken. */
    std::string strPath = "C:";
    // Makes 6002 characters and 3001 components: the root "C:\" takes the first separator, and
    // 3000 names follow.
    for (int i = 0; i < 3000; i++)
        strPath += "\\a";
    PRTPATHSPLIT pSplit = reinterpret_cast<PRTPATHSPLIT>(uintptr_t(0x1234));
    ASSERT_EQ(RTPathSplitA(strPath.c_str(), &pSplit, 0), VINF_SUCCESS);
    EXPECT_EQ(pSplit->cComps, 3001);
    EXPECT_STREQ(pSplit->apszComps[3000], "a");
    // One byte more than the path for the terminator, so reassembly has to succeed in an exactly
    // sized buffer.
    std::string strBack(strPath.size() + 1, '\0');
    EXPECT_EQ(RTPathSplitReassemble(pSplit, 0, &strBack[0], strBack.size()), VINF_SUCCESS);
    EXPECT_STREQ(strBack.c_str(), strPath.c_str());
    RTPathSplitFree(pSplit);

    // A non-null start value shows that a failed split sets the pointer to null itself, rather
    // than leaving it alone.
    pSplit = reinterpret_cast<PRTPATHSPLIT>(uintptr_t(0x1234));
    EXPECT_EQ(RTPathSplitA("", &pSplit, 0), VERR_PATH_ZERO_LENGTH);
    EXPECT_EQ(pSplit, nullptr);
    // Freeing null must be harmless, so callers can release the result of a failed split without a
    // check.
    RTPathSplitFree(nullptr);
}
