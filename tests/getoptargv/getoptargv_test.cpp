/*
 * Tests of command-line splitting and joining: split tables for the
 * Microsoft C run-time and Bourne shell styles, separators, the layout of a
 * split vector, join tables for all three styles, round trips (empty
 * arguments included) and the error statuses.
 */
#include <gtest/gtest.h>

#include <nelk/getopt.h>
#include <nelk/err.h>
#include <nelk/strbase.h>
#include <nelk/utf8.h>
#include <nelk/utf16.h>

#include <cstring>
#include <string>
#include <vector>

using StrVec = std::vector<std::string>;

/** Splits and hands the arguments back as strings (checks the vector's shape). */
static int splitArgs(const char *pszCmdLine, uint32_t fFlags, const char *pszSeparators, StrVec *pvecArgs)
{
    char **papszArgs = nullptr;
    int    cArgs     = -1;
    int rc = RTGetOptArgvFromString(&papszArgs, &cArgs, pszCmdLine, fFlags, pszSeparators);
    // A failed split leaves *pvecArgs as it was and frees nothing. That is enough because, as the
    // Errors test checks, a failing call hands out no vector.
    if (RT_FAILURE(rc))
        return rc;
    // A vector is expected even when no argument is found. For the blanks-only row cArgs is 0, yet
    // papszArgs[0] must still be there to hold the terminator read below.
    EXPECT_NE(papszArgs, nullptr);
    pvecArgs->clear();
    for (int i = 0; i < cArgs; i++)
        pvecArgs->push_back(papszArgs[i]);
    // The entry after the last argument must be null, as in main's argv, so callers can walk the
    // vector without the count.
    EXPECT_EQ(papszArgs[cArgs], nullptr);
    // The arguments were copied into std::string objects above, so the vector can go before the
    // caller looks at them.
    RTGetOptArgvFree(papszArgs);
    return rc;
}

/** Joins a vector of strings. */
static int joinArgs(const StrVec &vecArgs, uint32_t fFlags, std::string *pstrCmdLine)
{
    // These pointers borrow the text held by vecArgs, so they are good only while the strings
    // there are left unchanged. That covers the single call below.
    std::vector<const char *> vecPtrs;
    for (const std::string &str : vecArgs)
        vecPtrs.push_back(str.c_str());
    // The join gets no count and finds the end by this null. For an empty vector it is the only
    // entry.
    vecPtrs.push_back(nullptr);
    char *pszCmdLine = nullptr;
    int rc = RTGetOptArgvToString(&pszCmdLine, vecPtrs.data(), fFlags);
    if (RT_SUCCESS(rc))
    {
        *pstrCmdLine = pszCmdLine;
        // The text has been copied by now. The buffer came from the library, so it goes back
        // through the library's own free function.
        RTStrFree(pszCmdLine);
    }
    return rc;
}

// Backslashes count only in front of a double quote: each pair gives one backslash, and an odd one
// left over makes the quote literal. In \\\\"a b" four backslashes give two, the quote opens, and
// the blank inside is kept, so the result is \\a b. In a\b no quote follows, so the backslash
// stays.
TEST(ArgvSplit, MsCrt)
{
    static const struct { const char *pszCmdLine; StrVec vecArgs; } s_aCases[] =
    {
        { "  a  b ",            { "a", "b" } },
        { "",                   { } },
        { " \t\r\n ",           { } },
        { "a \"b c\"",          { "a", "b c" } },
        { "\"\"",               { "" } },
        { "a \"\" b",           { "a", "", "b" } },
        { "\\\\\"x\"",          { "\\x" } },            /* \\"x"  -> \x */
        { "\\\"",               { "\"" } },             /* \"     -> " */
        { "\\",                 { "\\" } },
        { "a\\b",               { "a\\b" } },
        { "\\\\\\\"x",          { "\\\"x" } },          /* \\\"x  -> \"x */
        { "\\\\\\\\\"a b\"",    { "\\\\a b" } },        /* \\\\"a b" -> \\a b */
        { "\"a\"\"b\"",         { "a\"b" } },           /* "a""b" -> a"b */
        { "\"a b",              { "a b" } },            /* an open quote ends with the line */
        { "x\"y z\"w",          { "xy zw" } },
        { "'a b'",              { "'a", "b'" } },       /* single quotes mean nothing here */
        { "\xc3\xa9 \xc3\xbc",  { "\xc3\xa9", "\xc3\xbc" } },
    };
    for (const auto &Case : s_aCases)
    {
        // A fresh vector for each row matters because splitArgs clears it only on success. A
        // failed row is thus compared with an empty vector, not with the result of the row before.
        StrVec vecArgs;
        // Null separators select the default set; the blanks-only row shows that space, tab,
        // carriage return and line feed all belong to it.
        EXPECT_EQ(splitArgs(Case.pszCmdLine, RTGETOPTARGV_CNV_QUOTE_MS_CRT, nullptr, &vecArgs), VINF_SUCCESS) << Case.pszCmdLine;
        EXPECT_EQ(vecArgs, Case.vecArgs) << Case.pszCmdLine;
    }
}

// Quoted and bare pieces that touch form one argument: a'b'"c d" has three pieces and gives abc d.
// A backslash is kept in single quotes but dropped in double quotes, even before a plain letter,
// so "a\b" gives ab. At the very end of the line it escapes nothing and is dropped too.
TEST(ArgvSplit, BourneSh)
{
    static const struct { const char *pszCmdLine; StrVec vecArgs; } s_aCases[] =
    {
        { "  a  b ",            { "a", "b" } },
        { "",                   { } },
        { "'a b'",              { "a b" } },
        { "a\\ b",              { "a b" } },
        { "\"\\\"\"",           { "\"" } },             /* "\""  -> " */
        { "'a\\b'",             { "a\\b" } },           /* backslash stays in single quotes */
        { "\"a\\b\"",           { "ab" } },
        { "a\\",                { "a" } },
        { "\"a\\",              { "a" } },
        { "'a b",               { "a b" } },
        { "''",                 { "" } },
        { "\"\" x",             { "", "x" } },
        { "a'b'\"c d\"",        { "abc d" } },
        { "\"a'b\" 'c\"d'",     { "a'b", "c\"d" } },
        { "'it'\"'\"'s'",       { "it's" } },
    };
    for (const auto &Case : s_aCases)
    {
        StrVec vecArgs;
        EXPECT_EQ(splitArgs(Case.pszCmdLine, RTGETOPTARGV_CNV_QUOTE_BOURNE_SH, nullptr, &vecArgs), VINF_SUCCESS) << Case.pszCmdLine;
        EXPECT_EQ(vecArgs, Case.vecArgs) << Case.pszCmdLine;
    }
}

TEST(ArgvSplit, SeparatorsAndLayout)
{
    StrVec vecArgs;
    // A caller's separators replace the default ones, so the blank in "c d" is ordinary text. The
    // run ",," counts as one break and gives no empty argument.
    EXPECT_EQ(splitArgs("a,b,,c d", 0, ",", &vecArgs), VINF_SUCCESS);
    EXPECT_EQ(vecArgs, (StrVec{ "a", "b", "c d" }));
    // The separator is one code point of two UTF-8 bytes and must match as a whole. The literal is
    // cut before the b because b is a hex digit and would otherwise be read as part of the \xa7
    // escape.
    EXPECT_EQ(splitArgs("a\xc2\xa7" "b\xc2\xa7\xc2\xa7", 1, "\xc2\xa7", &vecArgs), VINF_SUCCESS);
    EXPECT_EQ(vecArgs, (StrVec{ "a", "b" }));

    /* One text block, arguments back to back; many arguments grow the array. */
    std::string strCmdLine;
    for (int i = 0; i < 100; i++)
        strCmdLine += "x" + std::to_string(i) + " ";
    char **papszArgs = nullptr;
    int    cArgs     = 0;
    // This calls the library directly, since splitArgs hands back copies and the checks below need
    // the real addresses. The blank after the last argument must not add a 101st.
    ASSERT_EQ(RTGetOptArgvFromString(&papszArgs, &cArgs, strCmdLine.c_str(), 0, nullptr), VINF_SUCCESS);
    ASSERT_EQ(cArgs, 100);
    // Each argument starts right behind the null of the one before. "x0" takes three bytes, so
    // papszArgs[1] is papszArgs[0] + 3.
    for (int i = 1; i < cArgs; i++)
        EXPECT_EQ(papszArgs[i], papszArgs[i - 1] + std::strlen(papszArgs[i - 1]) + 1);
    EXPECT_STREQ(papszArgs[99], "x99");
    EXPECT_EQ(papszArgs[100], nullptr);
    RTGetOptArgvFree(papszArgs);
    RTGetOptArgvFree(nullptr);
}

TEST(ArgvSplit, Errors)
{
    char **papszArgs = nullptr;
    int    cArgs     = 0;
    // Style 2 is accepted by the join, which then adds no quotes, but the split refuses it.
    EXPECT_EQ(RTGetOptArgvFromString(&papszArgs, &cArgs, "a", 2, nullptr), VERR_INVALID_FLAGS);
    EXPECT_EQ(RTGetOptArgvFromString(&papszArgs, &cArgs, "a", 3, nullptr), VERR_INVALID_FLAGS);
    EXPECT_EQ(RTGetOptArgvFromString(&papszArgs, &cArgs, "a", 0, ""), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTGetOptArgvFromString(nullptr, &cArgs, "a", 0, nullptr), VERR_INVALID_POINTER);
    EXPECT_EQ(RTGetOptArgvFromString(&papszArgs, nullptr, "a", 0, nullptr), VERR_INVALID_POINTER);
    EXPECT_EQ(RTGetOptArgvFromString(&papszArgs, &cArgs, nullptr, 0, nullptr), VERR_INVALID_POINTER);
    EXPECT_EQ(papszArgs, nullptr); /* nothing handed out */

    /* Bad UTF-8 in the command line (between, inside and in a quoted argument) or the separators. */
    int const rcBadUtf8 = RTStrValidateEncoding("\xff");
    ASSERT_TRUE(RT_FAILURE(rcBadUtf8));
    for (uint32_t fFlags : { 0u, 1u })
    {
        EXPECT_EQ(RTGetOptArgvFromString(&papszArgs, &cArgs, "a \xff b", fFlags, nullptr), rcBadUtf8);
        EXPECT_EQ(RTGetOptArgvFromString(&papszArgs, &cArgs, "a b\xff", fFlags, nullptr), rcBadUtf8);
        // \xc3 starts a two-byte sequence that the end of the string cuts off. The open quote
        // alone would be accepted, so the encoding is what must fail here.
        EXPECT_EQ(RTGetOptArgvFromString(&papszArgs, &cArgs, "a \"b\xc3", fFlags, nullptr), rcBadUtf8);
        EXPECT_EQ(RTGetOptArgvFromString(&papszArgs, &cArgs, "a b", fFlags, "\xff"), rcBadUtf8);
    }
    // In these calls a complete argument "a" comes before the bad byte, and still no partial
    // vector may reach the caller.
    EXPECT_EQ(papszArgs, nullptr);
}

TEST(ArgvJoin, Table)
{
    static const struct { StrVec vecArgs; uint32_t fFlags; const char *pszExpect; } s_aCases[] =
    {
        { { "a b", "c" },       0, "\"a b\" c" },
        { { "a b", "c" },       1, "'a b' c" },
        { { "a b", "c" },       2, "a b c" },
        { { "a b\\" },          0, "\"a b\\\\\"" },         /* "a b\\" */
        { { "a\\" },            0, "a\\" },
        { { "a\\\\b c" },       0, "\"a\\\\b c\"" },        /* inner backslashes stay as they are */
        { { "a\"b" },           0, "\"a\\\"b\"" },          /* "a\"b" */
        { { "a\\\"b" },         0, "\"a\\\\\\\"b\"" },      /* "a\\\"b" */
        { { "it's" },           1, "'it'\"'\"'s'" },
        { { "a", "", "b" },     0, "a \"\" b" },
        { { "a", "", "b" },     1, "a \"\" b" },
        { { "a", "", "b" },     2, "a  b" },
        { { },                  0, "" },
        { { "%PATH%" },         0, "\"%PATH%\"" },
        { { "%PATH%" },         1, "%PATH%" },
        { { "$HOME" },          1, "'$HOME'" },
        { { "$HOME" },          0, "$HOME" },
        { { "a\tb" },           0, "\"a\tb\"" },
        { { "~", "x=y" },       1, "'~' x=y" },
        { { "\xc3\xa9" },       0, "\xc3\xa9" },
        { { "\xc3\xa9" },       1, "\xc3\xa9" },
    };
    for (const auto &Case : s_aCases)
    {
        std::string strCmdLine;
        EXPECT_EQ(joinArgs(Case.vecArgs, Case.fFlags, &strCmdLine), VINF_SUCCESS);
        EXPECT_EQ(strCmdLine, Case.pszExpect) << "style " << Case.fFlags;
    }
}

TEST(ArgvJoin, GrowsPastInitialSize)
{
    StrVec vecArgs;
    std::string strExpect;
    for (int i = 0; i < 200; i++)
    {
        vecArgs.push_back("argument" + std::to_string(i));
        // The blank goes in front of every argument but the first, so none trails. The whole text
        // comes to 2289 characters.
        strExpect += (i ? " " : "") + vecArgs.back();
    }
    std::string strCmdLine;
    EXPECT_EQ(joinArgs(vecArgs, 2, &strCmdLine), VINF_SUCCESS);
    EXPECT_EQ(strCmdLine, strExpect);
}

// Splitting a joined line must give back the same vector. Style 2 is left out because it drops the
// quoting: "a b" and "c" would come back as three arguments.
TEST(ArgvJoin, RoundTrip)
{
    static const StrVec s_aVectors[] =
    {
        { "a", "", "b" },
        { "", "" },
        { "" },
        { "plain", "with blank", "tab\there", "new\nline" },
        { "trailing\\", "blank and trailing\\", "two\\\\", "blank two\\\\ " },
        { "\"", "a\"b", "\\\"", "x \\\" y", "\"\"" },
        { "'", "it's", "''", "a 'b' c" },
        { "%&<>|", "!$()*;?[`~", "\\", "{}^,=#" },
        { "\xc3\xa9t\xc3\xa9", "sm\xc3\xb6rg\xc3\xa5s bord" },
    };
    for (uint32_t fFlags : { 0u, 1u })
        for (const StrVec &vecArgs : s_aVectors)
        {
            std::string strCmdLine;
            // An assertion is used so that a failed join ends the test before its unset text is
            // split.
            ASSERT_EQ(joinArgs(vecArgs, fFlags, &strCmdLine), VINF_SUCCESS);
            StrVec vecSplit;
            ASSERT_EQ(splitArgs(strCmdLine.c_str(), fFlags, nullptr, &vecSplit), VINF_SUCCESS);
            EXPECT_EQ(vecSplit, vecArgs) << "style " << fFlags << ": " << strCmdLine;
        }
}

TEST(ArgvJoin, Utf16AndErrors)
{
    const char *apszArgs[] = { "a b", "\xc3\xa9", nullptr };
    PRTUTF16 pwszCmdLine = nullptr;
    ASSERT_EQ(RTGetOptArgvToUtf16String(&pwszCmdLine, apszArgs, 0), VINF_SUCCESS);
    // The two UTF-8 bytes of the second argument become the single unit 0xe9.
    static const RTUTF16 s_wszExpect[] = { '"', 'a', ' ', 'b', '"', ' ', 0xe9, 0 };
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(pwszCmdLine)),
              std::u16string(reinterpret_cast<const char16_t *>(s_wszExpect)));
    RTUtf16Free(pwszCmdLine);

    char *pszCmdLine = nullptr;
    // An unknown style is VERR_INVALID_PARAMETER for the join, while the split reports
    // VERR_INVALID_FLAGS.
    EXPECT_EQ(RTGetOptArgvToString(&pszCmdLine, apszArgs, 3), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTGetOptArgvToString(&pszCmdLine, nullptr, 0), VERR_INVALID_POINTER);
    EXPECT_EQ(RTGetOptArgvToString(nullptr, apszArgs, 0), VERR_INVALID_POINTER);
    EXPECT_EQ(pszCmdLine, nullptr);
    // The pointer still holds the freed string's address. Resetting it lets the null check below
    // show that the failed calls wrote nothing to it.
    pwszCmdLine = nullptr;
    EXPECT_EQ(RTGetOptArgvToUtf16String(&pwszCmdLine, apszArgs, 3), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTGetOptArgvToUtf16String(nullptr, apszArgs, 0), VERR_INVALID_POINTER);
    EXPECT_EQ(pwszCmdLine, nullptr);

    /* A vector with bad UTF-8 joins, but its UTF-16 conversion fails. */
    const char *apszBad[] = { "\xff", nullptr };
    EXPECT_EQ(RTGetOptArgvToUtf16String(&pwszCmdLine, apszBad, 2), RTStrValidateEncoding("\xff"));
}
