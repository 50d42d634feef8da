/*
 * Tests of the path-string helpers: the simple split, file names and
 * suffixes, roots and component counting and copying, in-place trimming,
 * appending and joining, comparison, the relative-path calculation and list
 * traversal.  Cases are tables of DOS paths with both separators.
 */
#include <gtest/gtest.h>

#include <nelk/path.h>
#include <nelk/err.h>
#include <nelk/strbase.h>
#include <nelk/uni.h>
#include <nelk/utf8.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

// Each row gives the expected directory length, name offset and suffix offset, with -1 for a
// missing name or suffix. In C:\dir\prog.exe the last separator is at index 6, so the directory is
// 6 characters long, the name starts at 7 and the dot is at 11. The separators between directory
// and name are left out of the length, even two of them: /a/b//c.x gives 4 and 6. A single leading
// separator is the root itself and does count, which is why \foo gives 1 and 1.
TEST(PathStr, ParseSimple)
{
    static const struct { const char *pszPath; size_t cchDir; ssize_t offName, offSuff; } s_aCases[] =
    {
        { "C:\\dir\\prog.exe", 6, 7,  11 },
        { "C:\\prog.exe",      2, 3,  7  },
        { "C:prog",            2, 2,  -1 },
        { "dir\\",             1, -1, -1 },
        { "\\foo",             1, 1,  -1 },
        { "/a/b.d/c",          6, 7,  -1 },
        { "/a/b//c.x",         4, 6,  7  },
        { ":",                 1, -1, -1 },   /* a lone root: the length stays inside the string */
        { "C:",                2, -1, -1 },
        { "",                  0, -1, -1 },
    };
    for (const auto &Case : s_aCases)
    {
        // 999 matches no expected value in the table, so an output the call forgets to set fails
        // the checks below.
        size_t  cchDir  = 999;
        ssize_t offName = 999, offSuff = 999;
        // The return value is the length of the whole path, whatever the split turns out to be.
        EXPECT_EQ(RTPathParseSimple(Case.pszPath, &cchDir, &offName, &offSuff), std::strlen(Case.pszPath)) << Case.pszPath;
        EXPECT_EQ(cchDir, Case.cchDir) << Case.pszPath;
        EXPECT_EQ(offName, Case.offName) << Case.pszPath;
        EXPECT_EQ(offSuff, Case.offSuff) << Case.pszPath;
    }
    // The three outputs are optional; a caller that wants only the length passes null for them.
    EXPECT_EQ(RTPathParseSimple("abc", nullptr, nullptr, nullptr), 3u);
}

TEST(PathStr, FilenameAndSuffix)
{
    static const struct { const char *pszPath; const char *pszName, *pszSuffix; } s_aCases[] =
    {
        { "C:\\dir\\file.txt", "file.txt", ".txt"     },
        { "dir\\",             nullptr,    nullptr    },
        { "C:x.y",             "x.y",      ".y"       },
        { "a/b",               "b",        nullptr    },
        { "",                  nullptr,    nullptr    },
        { "dir\\.profile",     ".profile", ".profile" },
        { ".profile",          ".profile", nullptr    },
        { "a.",                "a.",       nullptr    },
        { "a.b\\c",            "c",        nullptr    },
        { "x.tar.gz",          "x.tar.gz", ".gz"      },
    };
    for (const auto &Case : s_aCases)
    {
        // A path that is empty or ends in a separator has no file name and gives null, not an
        // empty string, so callers must test the pointer.
        const char *pszName = RTPathFilename(Case.pszPath);
        if (Case.pszName)
            EXPECT_STREQ(pszName, Case.pszName) << Case.pszPath;
        else
            EXPECT_EQ(pszName, nullptr) << Case.pszPath;
        const char *pszSuffix = RTPathSuffix(Case.pszPath);
        if (Case.pszSuffix)
            EXPECT_STREQ(pszSuffix, Case.pszSuffix) << Case.pszPath;
        else
            EXPECT_EQ(pszSuffix, nullptr) << Case.pszPath;
        // The yes/no form is checked against the same column, so it has to agree with RTPathSuffix
        // on the odd rows too, such as a. and .profile.
        EXPECT_EQ(RTPathHasSuffix(Case.pszPath), Case.pszSuffix != nullptr) << Case.pszPath;
    }

    // In Unix style the backslash is an ordinary name character, so a\b is one whole name; only
    // the DOS style splits a/b\c at the backslash.
    EXPECT_STREQ(RTPathFilenameEx("a\\b", RTPATH_STYLE_UNIX), "a\\b");
    EXPECT_STREQ(RTPathFilenameEx("a/b\\c", RTPATH_STYLE_UNIX), "b\\c");
    EXPECT_STREQ(RTPathFilenameEx("a/b\\c", RTPATH_STYLE_DOS), "c");

    // Stripping edits the string in place, hence the writable arrays instead of literals. Only the
    // last suffix goes, so .tar stays.
    char szPath[] = "dir\\x.tar.gz";
    RTPathStripSuffix(szPath);
    EXPECT_STREQ(szPath, "dir\\x.tar");
    // The only dot here belongs to the directory, so the string must come back unchanged rather
    // than cut to dir.
    char szNoSuffix[] = "dir.d\\x";
    RTPathStripSuffix(szNoSuffix);
    EXPECT_STREQ(szNoSuffix, "dir.d\\x");
}

TEST(PathStr, RootsAndComponents)
{
    // A root counts as one component however long it is: C:\a\b has 3, and \\server\share\a has 2
    // because server and share together form the root. A run of separators parts two components
    // just once, and a trailing one adds none. In these rows a path is reported as having a path
    // part as soon as it holds a separator or a drive colon, so plain abc has none but still
    // counts as one component.
    static const struct { const char *pszPath; bool fHasPath, fRoot; size_t cComps; } s_aCases[] =
    {
        { "C:\\a\\b",           true,  true,  3 },
        { "\\\\server\\share\\a", true, true,  2 },
        { "\\\\server",         true,  true,  1 },
        { "a\\\\b",             true,  false, 2 },
        { "a/b/",               true,  false, 2 },
        { "C:",                 true,  true,  1 },
        { "C:x",                true,  true,  2 },
        { "\\",                 true,  true,  1 },
        { "abc",                false, false, 1 },
        { "",                   false, false, 0 },
    };
    for (const auto &Case : s_aCases)
    {
        EXPECT_EQ(RTPathHasPath(Case.pszPath), Case.fHasPath) << Case.pszPath;
        EXPECT_EQ(RTPathStartsWithRoot(Case.pszPath), Case.fRoot) << Case.pszPath;
        EXPECT_EQ(RTPathCountComponents(Case.pszPath), Case.cComps) << Case.pszPath;
    }
}

TEST(PathStr, CopyComponents)
{
    static const struct { const char *pszPath; size_t cComps, cbDst; int rc; const char *pszResult; } s_aCases[] =
    {
        { "C:\\a\\b\\c",        2, 64, VINF_SUCCESS,         "C:\\a\\"   },
        { "C:\\a\\b\\c",        0, 64, VINF_SUCCESS,         ""          },
        { "C:\\a\\b\\c",        9, 64, VINF_SUCCESS,         "C:\\a\\b\\c" },
        { "a\\\\b\\c",          1, 64, VINF_SUCCESS,         "a\\\\"     },
        { "\\\\srv\\shr\\x\\y", 2, 64, VINF_SUCCESS,         "\\\\srv\\shr\\x\\" },
        { "C:\\a\\b\\c",        2, 5,  VERR_BUFFER_OVERFLOW, "C:\\a"     },
        { "C:\\a\\b\\c",        2, 6,  VINF_SUCCESS,         "C:\\a\\"   },
    };
    for (const auto &Case : s_aCases)
    {
        // The buffer is left uninitialized, so the string check below holds only if the call
        // terminates its output itself, also for zero components and on overflow.
        char szBuf[64];
        EXPECT_EQ(RTPathCopyComponents(szBuf, Case.cbDst, Case.pszPath, Case.cComps), Case.rc) << Case.pszPath;
        EXPECT_STREQ(szBuf, Case.pszResult) << Case.pszPath;
    }
    // With a size of 0 there is no room even for a terminator, so the call must fail without
    // writing the one byte it was given.
    char ch = 'x';
    EXPECT_EQ(RTPathCopyComponents(&ch, 0, "a", 1), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(ch, 'x');
}

TEST(PathStr, Trimming)
{
    static const struct { const char *pszPath, *pszStripped; } s_aStripFilename[] =
    {
        { "foo", "." }, { "", "" }, { "\\foo", "\\" }, { "C:\\foo", "C:\\" }, { "C:foo", "C:" },
        { "a\\b\\c", "a\\b" }, { "a/b/", "a/b" }, { "/", "/" },
    };
    for (const auto &Case : s_aStripFilename)
    {
        char szBuf[32];
        std::strcpy(szBuf, Case.pszPath);
        RTPathStripFilename(szBuf);
        EXPECT_STREQ(szBuf, Case.pszStripped) << Case.pszPath;
    }

    /* The empty string has room for nothing else: exactly one byte on the heap. */
    std::unique_ptr<char[]> pszEmpty(new char[1]{});
    // Turning this into a dot, as is done for foo, would take two bytes and run past the
    // allocation. That is why an empty path stays empty, and a heap checker would report a write
    // beyond the byte.
    RTPathStripFilename(pszEmpty.get());
    EXPECT_EQ(pszEmpty[0], '\0');

    static const struct { const char *pszPath, *pszStripped; size_t cch; } s_aStripSlash[] =
    {
        { "C:\\\\", "C:\\", 3 }, { "\\\\\\", "\\", 1 }, { "dir\\/", "dir", 3 }, { "a", "a", 1 }, { "/", "/", 1 },
        { "C:/x/", "C:/x", 4 },
    };
    for (const auto &Case : s_aStripSlash)
    {
        char szBuf[32];
        std::strcpy(szBuf, Case.pszPath);
        EXPECT_EQ(RTPathStripTrailingSlash(szBuf), Case.cch) << Case.pszPath;
        EXPECT_STREQ(szBuf, Case.pszStripped) << Case.pszPath;
    }

    static const struct { const char *pszPath; size_t cbBuf, cchRet; const char *pszResult; } s_aEnsure[] =
    {
        { "dir", 5, 4, "dir\\" }, { "dir", 4, 0, "dir" }, { "C:", 8, 2, "C:" }, { "a/", 3, 2, "a/" },
        { "", 3, 2, ".\\" }, { "", 2, 0, "" },
    };
    for (const auto &Case : s_aEnsure)
    {
        // The real buffer is larger than the size passed in, so a call that ignores the size shows
        // up as a wrong string instead of damaging the stack.
        char szBuf[32];
        std::strcpy(szBuf, Case.pszPath);
        EXPECT_EQ(RTPathEnsureTrailingSeparator(szBuf, Case.cbBuf), Case.cchRet) << Case.pszPath;
        EXPECT_STREQ(szBuf, Case.pszResult) << Case.pszPath;
    }

    // Both conversions are given the same array and are checked through the pointer they return.
    // The mixed input has separators of both kinds, one of them at the end.
    char szSlashes[] = "a/b\\c/";
    EXPECT_STREQ(RTPathChangeToDosSlashes(szSlashes, false), "a\\b\\c\\");
    EXPECT_STREQ(RTPathChangeToUnixSlashes(szSlashes, true), "a/b/c/");
}

TEST(PathStr, Append)
{
    // Separators on both sides of the seam shrink to one, and none is put after a bare drive: C:
    // plus foo stays relative to the drive. If the left side has no separator, the first one of
    // the appended part is used, so dir plus //x gives dir/x. Appending null, an empty string or 0
    // characters succeeds and adds no separator. dir plus xy needs 3 + 1 + 2 + 1 = 7 bytes; with 6
    // the call fails and the path stays as it was.
    static const struct { const char *pszPath; size_t cbBuf; const char *pszAppend; size_t cchMax; int rc; const char *pszResult; } s_aCases[] =
    {
        { "C:",                    64, "foo",      SIZE_MAX, VINF_SUCCESS,         "C:foo"              },
        { "dir\\\\\\",             64, "\\\\x",    SIZE_MAX, VINF_SUCCESS,         "dir\\x"             },
        { "",                      64, "x",        SIZE_MAX, VINF_SUCCESS,         "x"                  },
        { "dir",                   64, "x",        SIZE_MAX, VINF_SUCCESS,         "dir\\x"             },
        { "dir",                   64, "//x",      SIZE_MAX, VINF_SUCCESS,         "dir/x"              },
        { "C:\\",                  64, "\\x",      SIZE_MAX, VINF_SUCCESS,         "C:\\x"              },
        { "\\\\",                  64, "x",        SIZE_MAX, VINF_SUCCESS,         "\\x"                },
        { "\\\\srv\\shr\\\\",      64, "x",        SIZE_MAX, VINF_SUCCESS,         "\\\\srv\\shr\\x"    },
        { "dir",                   64, nullptr,    SIZE_MAX, VINF_SUCCESS,         "dir"                },
        { "dir",                   64, "",         SIZE_MAX, VINF_SUCCESS,         "dir"                },
        { "dir",                   64, "xyz",      2,        VINF_SUCCESS,         "dir\\xy"            },
        { "dir",                   64, "xyz",      0,        VINF_SUCCESS,         "dir"                },
        { "dir",                   6,  "xy",       SIZE_MAX, VERR_BUFFER_OVERFLOW, "dir"                },
        { "dir",                   7,  "xy",       SIZE_MAX, VINF_SUCCESS,         "dir\\xy"            },
        { "",                      2,  "xy",       SIZE_MAX, VERR_BUFFER_OVERFLOW, ""                   },
    };
    for (const auto &Case : s_aCases)
    {
        char szBuf[64];
        std::strcpy(szBuf, Case.pszPath);
        EXPECT_EQ(RTPathAppendEx(szBuf, Case.cbBuf, Case.pszAppend, Case.cchMax), Case.rc)
            << Case.pszPath << " + " << (Case.pszAppend ? Case.pszAppend : "<null>");
        EXPECT_STREQ(szBuf, Case.pszResult);
    }

    char szPath[8] = "abc";
    EXPECT_EQ(RTPathAppend(szPath, 3, "x"), VERR_INVALID_PARAMETER); /* no terminator within the size */
    // The failed call before this one left the string alone, so the append still starts from abc
    // and needs 6 of the 8 bytes.
    EXPECT_EQ(RTPathAppend(szPath, sizeof(szPath), "x"), VINF_SUCCESS);
    EXPECT_STREQ(szPath, "abc\\x");
    EXPECT_EQ(RTPathAppend(nullptr, sizeof(szPath), "x"), VERR_INVALID_POINTER);
    // Only null stands for nothing to append, as in the table above; another pointer that cannot
    // be read is an error. The path itself may not be null.
    EXPECT_EQ(RTPathAppend(szPath, sizeof(szPath), reinterpret_cast<const char *>(16)), VERR_INVALID_POINTER);
}

TEST(PathStr, Join)
{
    char szBuf[16];
    EXPECT_EQ(RTPathJoin(szBuf, sizeof(szBuf), "a", "b"), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "a\\b");
    // The two sizes fail at different points. abcd needs 5 bytes, so with 4 not even the first
    // part fits. With 6 the first part fits, but abcd\x needs 7.
    EXPECT_EQ(RTPathJoin(szBuf, 4, "abcd", "x"), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(RTPathJoin(szBuf, 6, "abcd", "x"), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szBuf, "abcd"); /* the first part stays */
    // Each part has its own length limit: 2 characters of abcd and 1 of xyz give ab\x.
    EXPECT_EQ(RTPathJoinEx(szBuf, sizeof(szBuf), "abcd", 2, "xyz", 1), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "ab\\x");
    EXPECT_EQ(RTPathJoin(szBuf, sizeof(szBuf), nullptr, "x"), VERR_INVALID_POINTER);

    // The allocating form sizes the result itself, and the caller releases it with RTStrFree. The
    // separators on both sides of the seam merge here as well.
    char *psz = RTPathJoinA("C:\\x\\", "\\y");
    EXPECT_STREQ(psz, "C:\\x\\y");
    RTStrFree(psz);
    psz = RTPathJoinA("", "x");
    EXPECT_STREQ(psz, "x");
    RTStrFree(psz);
    // This form has no status to return, so callers learn of a failure only from the null pointer.
    EXPECT_EQ(RTPathJoinA(nullptr, "x"), nullptr);
}

TEST(PathStr, Compare)
{
    // The results are exactly -1, 0 and 1. Letter case and the kind of separator make no
    // difference, and a path sorts before its own extension, as a does before a\. The side with
    // bad UTF-8 sorts first, and so does null, while two nulls are equal.
    static const struct { const char *psz1, *psz2; int iCmp; } s_aCases[] =
    {
        { "C:\\Dir/a",  "c:/dir\\A", 0  },
        { "a",          "b",         -1 },
        { "b",          "a",         1  },
        { "a",          "a\\",       -1 },
        { "\xc3\xa4x",  "\xc3\x84X", 0  },  /* a-umlaut in both cases */
        { "\xff",       "a",         -1 },  /* bad UTF-8 in the first */
        { "a",          "\xff",      1  },  /* ... in the second */
        { nullptr,      "a",         -1 },
        { "a",          nullptr,     1  },
        { nullptr,      nullptr,     0  },
    };
    for (const auto &Case : s_aCases)
        EXPECT_EQ(RTPathCompare(Case.psz1, Case.psz2), Case.iCmp)
            << (Case.psz1 ? Case.psz1 : "<null>") << " vs " << (Case.psz2 ? Case.psz2 : "<null>");

    // A prefix has to end at a component border, so C:\dirx does not start with C:\dir. A
    // separator at the end of the prefix is such a border, but the path must have it too. In the
    // long s row the folded characters match, yet the prefix has 2 bytes and the path only 1, so
    // the answer is false.
    static const struct { const char *pszPath, *pszPrefix; bool fStarts; } s_aPrefix[] =
    {
        { "C:\\dir\\x",  "c:/DIR",    true  },
        { "C:\\dirx",    "C:\\dir",   false },
        { "C:\\dir",     "C:\\dir",   true  },
        { "C:\\dir\\x",  "C:\\dir\\", true  },
        { "C:\\dir",     "C:\\dir\\", false },
        { "C:\\di",      "C:\\dir",   false },
        { "S",           "\xc5\xbf",  false },  /* long s: folds to S but is longer in bytes */
        { "a",           nullptr,     false },
    };
    for (const auto &Case : s_aPrefix)
        EXPECT_EQ(RTPathStartsWith(Case.pszPath, Case.pszPrefix), Case.fStarts) << Case.pszPath;
    // The same pointer on both sides must count as a match.
    const char *psz = "x";
    EXPECT_TRUE(RTPathStartsWith(psz, psz));
}

namespace
{

/** Upper case of a code point through the exported table, as a walk from its first record. */
RTUNICP refUpper(RTUNICP Cp)
{
    // The search relies on the ranges being in ascending order with an exclusive end. The first
    // range that ends above the code point settles it: either the code point lies inside and is
    // mapped by its distance from the start, or it lies in the gap before and has no upper case of
    // its own. The record starting at 0xffffffff closes the table.
    for (PCRTUNICPMAPRANGE pRange = g_aRTUniUpperRanges; pRange->BeginCP != UINT32_C(0xffffffff); pRange++)
        if (Cp < pRange->EndCP)
            return Cp >= pRange->BeginCP ? pRange->pauMap[Cp - pRange->BeginCP] : Cp;
    return Cp;
}

/** Path comparison by code points: equal ones go on, others compare folded
 *  ('\' as '/', the rest upper case); with fPrefix the end of the second matches. */
int refPathCompare(const char *psz1, const char *psz2, bool fPrefix)
{
    // Each round takes one code point from both strings, and the decoder moves the pointers on.
    // The first string is decoded first, so if both are bad at the same place the result is -1.
    for (;;)
    {
        RTUNICP Cp1, Cp2;
        if (RT_FAILURE(RTStrGetCpEx(&psz1, &Cp1)))
            return -1;
        if (RT_FAILURE(RTStrGetCpEx(&psz2, &Cp2)))
            return 1;
        // This has to come before the equality test, since the path may go on where the prefix
        // ends. It comes after both decodes, so a bad sequence in the path at that very place
        // still gives -1.
        if (Cp2 == 0 && fPrefix)
            return 0;
        if (Cp1 == Cp2)
        {
            if (!Cp1)
                return 0;
            continue;
        }
        // The order is that of the folded values, not of the raw ones. A backslash (0x5c) against
        // B (0x42) would be greater as it stands, but folded to a slash (0x2f) it is smaller,
        // giving -1. A terminator stays 0, so the shorter string sorts first.
        Cp1 = Cp1 == '\\' ? '/' : refUpper(Cp1);
        Cp2 = Cp2 == '\\' ? '/' : refUpper(Cp2);
        if (Cp1 != Cp2)
            return Cp1 > Cp2 ? 1 : -1;
    }
}

bool refIsSlash(char ch)
{
    return ch == '/' || ch == '\\';
}

bool refPathStartsWith(const std::string &strPath, const std::string &strPrefix)
{
    // Characters are matched by code point here, while the border checks below work on bytes. The
    // two can disagree when a letter and its case partner differ in UTF-8 length.
    if (refPathCompare(strPath.c_str(), strPrefix.c_str(), true) != 0)
        return false;
    size_t const cch = strPrefix.size();
    if (strPath.size() < cch)
        return false;
    if (strPath.size() == cch || refIsSlash(strPath[cch]))
        return true;
    return cch > 0 && refIsSlash(strPrefix[cch - 1]) && refIsSlash(strPath[cch - 1]);
}

} /* anonymous namespace */

TEST(PathStr, CompareAgainstCodePointFolding)
{
    /* Pairs of paths built from pieces around the ASCII letter ranges, both
       separators, letters whose case partners are longer or shorter in
       UTF-8, control bytes and bad UTF-8; the second path is the first with
       some pieces changed, cut short or extended, so that long equal runs end
       in every kind of difference. */
    static const char * const s_apszPieces[] =
    {
        "a", "A", "z", "Z", "m", "M", "@", "[", "`", "{", "~", "\x7f", "\x01", "/", "\\", ".", "0",
        "\xc3\xa9", "\xc3\x89", "\xc5\xbf", "s", "S", "\xe2\x84\xaa", "k", "K", "\xc4\xb1", "i", "I",
        "\xff", "\xc3", "dir", "DIR",
    };
    // The fixed seed makes each run test the same pairs, so a failure can be repeated.
    std::mt19937 Rng(31337);
    auto randomPiece = [&Rng]() { return s_apszPieces[Rng() % RT_ELEMENTS(s_apszPieces)]; };
    for (unsigned iPair = 0; iPair < 20000; iPair++)
    {
        std::vector<const char *> Pieces1;
        for (unsigned c = Rng() % 12; c > 0; c--)
            Pieces1.push_back(randomPiece());
        std::vector<const char *> Pieces2 = Pieces1;
        // At most two pieces are replaced, and a replacement may equal the old piece, so many
        // pairs stay equal over a long stretch or entirely.
        for (unsigned c = Rng() % 3; c > 0 && !Pieces2.empty(); c--)
            Pieces2[Rng() % Pieces2.size()] = randomPiece();
        // In about a quarter of the pairs the second path loses at least one piece, which gives
        // true prefixes.
        if (Rng() % 4 == 0 && !Pieces2.empty())
            Pieces2.resize(Rng() % Pieces2.size());
        for (unsigned c = Rng() % 4 == 0 ? Rng() % 3 : 0; c > 0; c--)
            Pieces2.push_back(randomPiece());
        std::string str1, str2;
        for (const char *psz : Pieces1)
            str1 += psz;
        for (const char *psz : Pieces2)
            str2 += psz;

        // Both directions are checked because the result is not symmetric: with bad UTF-8 at the
        // same place in both strings either order gives -1.
        ASSERT_EQ(RTPathCompare(str1.c_str(), str2.c_str()), refPathCompare(str1.c_str(), str2.c_str(), false))
            << "'" << str1 << "' vs '" << str2 << "'";
        ASSERT_EQ(RTPathCompare(str2.c_str(), str1.c_str()), refPathCompare(str2.c_str(), str1.c_str(), false))
            << "'" << str2 << "' vs '" << str1 << "'";
        ASSERT_EQ(RTPathStartsWith(str1.c_str(), str2.c_str()), refPathStartsWith(str1, str2))
            << "'" << str1 << "' starts with '" << str2 << "'";
        ASSERT_EQ(RTPathStartsWith(str2.c_str(), str1.c_str()), refPathStartsWith(str2, str1))
            << "'" << str2 << "' starts with '" << str1 << "'";
    }
}

TEST(PathStr, CalcRelative)
{
    // The start path names a file, so its last component is dropped before levels are counted:
    // from C:\a\b\c the directory is C:\a\b, one step up and then x. The common front must end at
    // a whole name, so C:\a\b to C:\ab goes up to the root. Different roots are not supported; a
    // start without a root, equal paths and a zero size are invalid. ..\x needs 5 bytes with its
    // terminator, so 4 overflow.
    static const struct { const char *pszFrom, *pszTo; size_t cbDst; int rc; const char *pszResult; } s_aCases[] =
    {
        { "C:\\a\\b\\c", "C:\\a\\x",   64, VINF_SUCCESS,           "..\\x"     },
        { "C:\\a\\b",    "C:\\c\\d",   64, VINF_SUCCESS,           "..\\c\\d"  },
        { "C:\\a\\f",    "C:\\a\\g",   64, VINF_SUCCESS,           "g"         },
        /* The common front is a whole name in one of the two only. */
        { "C:\\a",       "C:\\a\\b",   64, VINF_SUCCESS,           "a\\b"      },
        { "C:\\a\\b",    "C:\\a",      64, VINF_SUCCESS,           "..\\a"     },
        { "C:\\a\\",     "C:\\a",      64, VINF_SUCCESS,           "..\\a"     },
        { "C:\\a\\b",    "C:\\ab",     64, VINF_SUCCESS,           "..\\ab"    },
        { "C:\\ab",      "C:\\a\\b",   64, VINF_SUCCESS,           "a\\b"      },
        { "C:a",         "C:a\\b",     64, VINF_SUCCESS,           "a\\b"      },
        /* Both part at a separator: the rest of each after it. */
        { "C:\\a\\\\b",  "C:\\a\\c",   64, VINF_SUCCESS,           "c"         },
        { "C:\\a/b",     "C:\\a\\c",   64, VINF_SUCCESS,           "c"         },
        { "C:\\a\\\\",   "C:\\a\\b",   64, VINF_SUCCESS,           "b"         },
        { "C:\\x",       "D:\\x",      64, VERR_NOT_SUPPORTED,     nullptr     },
        { "C:\\x",       "C:x",        64, VERR_NOT_SUPPORTED,     nullptr     },
        { "a\\b",        "C:\\x",      64, VERR_INVALID_PARAMETER, nullptr     },
        { "C:\\x",       "C:\\x",      64, VERR_INVALID_PARAMETER, nullptr     },
        { "C:\\x",       "C:\\y",      0,  VERR_INVALID_PARAMETER, nullptr     },
        { "C:\\a\\b\\c", "C:\\a\\x",   4,  VERR_BUFFER_OVERFLOW,   nullptr     },
        { "C:\\a\\b\\c", "C:\\a\\x",   5,  VINF_SUCCESS,           "..\\x"     },
    };
    for (const auto &Case : s_aCases)
    {
        // The preset text shows that a failing call leaves the destination alone, also when the
        // result is merely too long for it.
        char szBuf[64] = "untouched";
        EXPECT_EQ(RTPathCalcRelative(szBuf, Case.cbDst, Case.pszFrom, Case.pszTo), Case.rc) << Case.pszFrom;
        EXPECT_STREQ(szBuf, Case.pszResult ? Case.pszResult : "untouched") << Case.pszFrom;
    }

    /* Too many levels for the work buffer. */
    std::string strFrom = "C:\\";
    for (int i = 0; i < 1400; i++)
        strFrom += "a\\";
    strFrom += "f";
    char szBuf[64];
    EXPECT_EQ(RTPathCalcRelative(szBuf, sizeof(szBuf), strFrom.c_str(), "C:\\b"), VERR_FILENAME_TOO_LONG);
    EXPECT_EQ(RTPathCalcRelative(nullptr, sizeof(szBuf), "C:\\a", "C:\\b"), VERR_INVALID_POINTER);
}

namespace
{
// Carries the entries the callback was shown, in order, and the status it is to return on the
// entry named stop.
struct TRAVERSESTATE
{
    std::vector<std::string> Seen;
    int rcLast;
};

// VERR_TRY_AGAIN asks for the next entry, and another status ends the walk and becomes its result.
// Entries are taken by their length, since they are parts of a longer list. The odd second pointer
// checks that both user arguments are passed through.
DECLCALLBACK(int) traverseCallback(const char *pchPath, size_t cchPath, void *pvUser1, void *pvUser2)
{
    TRAVERSESTATE *pState = static_cast<TRAVERSESTATE *>(pvUser1);
    EXPECT_EQ(pvUser2, reinterpret_cast<void *>(uintptr_t(0x42)));
    pState->Seen.emplace_back(pchPath, cchPath);
    return pState->Seen.back() == "stop" ? pState->rcLast : VERR_TRY_AGAIN;
}
} /* anonymous namespace */

TEST(PathStr, TraverseList)
{
    TRAVERSESTATE State = { {}, VINF_SUCCESS };
    void *pvUser2 = reinterpret_cast<void *>(uintptr_t(0x42));
    // Blanks before an entry and empty entries are skipped. No entry here ends the walk, so it
    // runs out and reports the end of the string.
    EXPECT_EQ(RTPathTraverseList(" ;a;;b", ';', traverseCallback, &State, pvUser2), VERR_END_OF_STRING);
    EXPECT_EQ(State.Seen, (std::vector<std::string>{ "a", "b" }));

    State = { {}, VERR_NOT_FOUND };
    // The callback ends the walk at the second entry, so its status comes back unchanged and y is
    // never shown.
    EXPECT_EQ(RTPathTraverseList("\tx:stop:y", ':', traverseCallback, &State, pvUser2), VERR_NOT_FOUND);
    EXPECT_EQ(State.Seen, (std::vector<std::string>{ "x", "stop" }));

    // A null list counts as an empty one: the end is reported at once and it is not an error in
    // the pointer.
    EXPECT_EQ(RTPathTraverseList(nullptr, ';', traverseCallback, &State, pvUser2), VERR_END_OF_STRING);
    EXPECT_EQ(RTPathTraverseList("", ';', traverseCallback, &State, pvUser2), VERR_END_OF_STRING);
}
