/*
 * Tests of chain specifications: parsing into elements (kinds, actions,
 * names and arguments with escapes, growth of the arrays), the refusals with
 * their statuses and the place in the text where parsing stopped, the open
 * functions with plain paths and specifications, and the provider registry
 * (checks of the record, unique names, removal, use from several threads).
 */
#include <gtest/gtest.h>

#include "test-toolchain.h"

#include <nelk/vfslowlevel.h>
#include <nelk/err.h>
#include <nelk/file.h>

#include "../file/file-testdir.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

/** Parses with the given settings; the place of a failure as an offset (-1: none reported). */
int parse(const char *pszSpec, uint32_t fFlags, RTVFSCHAINACTION enmLeading, RTVFSCHAINACTION enmTrailing,
          PRTVFSCHAINSPEC *ppSpec, ptrdiff_t *poffError)
{
    // Starts as a non-NULL junk address, so the parser has to store NULL or a place itself. If it
    // left the value alone, the resulting offset would match no expectation.
    const char *pszError = (const char *)1;
    int rc = RTVfsChainSpecParse(pszSpec, fFlags, enmLeading, enmTrailing, ppSpec, &pszError);
    *poffError = pszError ? pszError - pszSpec : -1;
    return rc;
}

// Copies the arguments into strings so that tests compare them by content.
std::vector<std::string> args(PCRTVFSCHAINELEMSPEC pElement)
{
    std::vector<std::string> v;
    for (uint32_t i = 0; i < pElement->cArgs; i++)
        v.push_back(pElement->papszArgs[i]);
    // An array that exists has one entry more than cArgs, and that last entry is NULL. An element
    // without arguments may have no array at all.
    EXPECT_EQ(nullptr, pElement->papszArgs ? pElement->papszArgs[pElement->cArgs] : nullptr);
    return v;
}

} /* namespace */


// Each element takes as input what the one before it yields. The first has nothing before it,
// hence RTVFSOBJTYPE_INVALID and no action.
TEST(VfsChainParse, TwoElementsPipedTogether)
{
    PRTVFSCHAINSPEC pSpec = NULL;
    ptrdiff_t offError;
    ASSERT_EQ(VINF_SUCCESS, parse(":nelkvfs:file(one,/tmp/x)|ios(two)", 0, RTVFSCHAINACTION_NONE,
                                  RTVFSCHAINACTION_NONE, &pSpec, &offError));
    EXPECT_EQ(-1, offError);
    ASSERT_NE(nullptr, pSpec);
    // A pipe is not a driving action, so no element is singled out and the index stays -1.
    EXPECT_EQ(-1, pSpec->iActionElement);
    ASSERT_EQ(2U, pSpec->cElements);

    PCRTVFSCHAINELEMSPEC p = &pSpec->paElements[0];
    EXPECT_STREQ("one", p->pszProvider);
    EXPECT_EQ(RTVFSOBJTYPE_INVALID, p->enmTypeIn);
    EXPECT_EQ(RTVFSOBJTYPE_FILE, p->enmType);
    EXPECT_EQ(RTVFSCHAINACTION_NONE, p->enmAction);
    EXPECT_EQ(std::vector<std::string>{"/tmp/x"}, args(p));

    p = &pSpec->paElements[1];
    EXPECT_STREQ("two", p->pszProvider);
    EXPECT_EQ(RTVFSOBJTYPE_FILE, p->enmTypeIn);
    EXPECT_EQ(RTVFSOBJTYPE_IO_STREAM, p->enmType);
    EXPECT_EQ(RTVFSCHAINACTION_PIPE, p->enmAction);
    // The first name in the parentheses is the provider and does not count as an argument.
    EXPECT_EQ(0U, p->cArgs);
    RTVfsChainSpecFree(pSpec);
}

// Leans on the kind values being consecutive from 1 in the order of the keywords in the text, with
// 0 as the invalid kind.
TEST(VfsChainParse, EveryKindKeywordAndItsInputKind)
{
    PRTVFSCHAINSPEC pSpec = NULL;
    ptrdiff_t offError;
    ASSERT_EQ(VINF_SUCCESS, parse(":nelkvfs:base(a)|vfs(b)|fss(c)|ios(d)|dir(e)|file(f)|sym(g)", 0,
                                  RTVFSCHAINACTION_NONE, RTVFSCHAINACTION_NONE, &pSpec, &offError));
    ASSERT_EQ(7U, pSpec->cElements);
    for (uint32_t i = 0; i < 7; i++)
    {
        PCRTVFSCHAINELEMSPEC p = &pSpec->paElements[i];
        // Element 0 (base) has kind 1 and input 0, element 6 (sym) has kind 7 and input 6. A new
        // kind in the middle of the enumeration would break this arithmetic, not just the text
        // above.
        EXPECT_EQ((RTVFSOBJTYPE)(i + 1), p->enmType) << i;
        EXPECT_EQ((RTVFSOBJTYPE)i, p->enmTypeIn) << i;
        EXPECT_EQ(i == 0 ? RTVFSCHAINACTION_NONE : RTVFSCHAINACTION_PIPE, p->enmAction) << i;
        EXPECT_EQ(std::string(1, (char)('a' + i)), p->pszProvider) << i;
    }
    RTVfsChainSpecFree(pSpec);
}

// A backslash is dropped only before a comma, a parenthesis or another backslash. Blanks are
// trimmed on the left side only, so a name or argument can end in blanks.
TEST(VfsChainParse, NamesAndArgumentsKeepBlanksAndLoseTheirEscapes)
{
    static const struct
    {
        // The C literals double each backslash: the first text reads a\,b between the parentheses,
        // and its comma belongs to the name instead of starting an argument.
        const char *pszSpec;
        const char *pszProvider;
        // Each unescaped comma starts an argument, even an empty one: "(p,)" has one empty
        // argument, "(p, , )" has two, and a name without a comma has none.
        std::vector<std::string> Args;
    } s_aCases[] =
    {
        { ":nelkvfs:ios(a\\,b)",                     "a,b",     {} },
        { ":nelkvfs:ios(a\\xb)",                     "a\\xb",   {} },
        { ":nelkvfs:ios(\\(\\)\\\\)",                "()\\",    {} },
        /* Blanks are skipped before a name or argument, kept inside and after it. */
        { ":nelkvfs: \t ios(  my name ,  x y  ,,\\))  ", "my name ", { "x y  ", "", ")" } },
        /* Empty arguments anywhere. */
        { ":nelkvfs:ios(p,)",                        "p",       { "" } },
        { ":nelkvfs:ios(p, , )",                     "p",       { "", "" } },
        /* A backslash before an ordinary character stays. */
        { ":nelkvfs:ios(p,a\\b\\))",                 "p",       { "a\\b)" } },
    };
    for (auto const &Case : s_aCases)
    {
        PRTVFSCHAINSPEC pSpec = NULL;
        ptrdiff_t offError;
        ASSERT_EQ(VINF_SUCCESS, parse(Case.pszSpec, 0, RTVFSCHAINACTION_NONE, RTVFSCHAINACTION_NONE, &pSpec,
                                      &offError)) << Case.pszSpec;
        ASSERT_EQ(1U, pSpec->cElements) << Case.pszSpec;
        EXPECT_STREQ(Case.pszProvider, pSpec->paElements[0].pszProvider) << Case.pszSpec;
        // Comparing whole vectors checks the number of arguments along with their text, so a lost
        // empty argument shows up.
        EXPECT_EQ(Case.Args, args(&pSpec->paElements[0])) << Case.pszSpec;
        RTVfsChainSpecFree(pSpec);
    }
}

TEST(VfsChainParse, DrivingElementIsRecorded)
{
    PRTVFSCHAINSPEC pSpec = NULL;
    ptrdiff_t offError;
    ASSERT_EQ(VINF_SUCCESS, parse(":nelkvfs:ios(a)| ios(b) > file(c)", 0, RTVFSCHAINACTION_NONE,
                                  RTVFSCHAINACTION_NONE, &pSpec, &offError));
    ASSERT_EQ(3U, pSpec->cElements);
    // The index counts from 0, so 2 is the third element, the one behind the ">". The blanks
    // around the operators do not matter.
    EXPECT_EQ(2, pSpec->iActionElement);
    EXPECT_EQ(RTVFSCHAINACTION_DRIVING, pSpec->paElements[2].enmAction);
    EXPECT_EQ(RTVFSOBJTYPE_IO_STREAM, pSpec->paElements[2].enmTypeIn);
    RTVfsChainSpecFree(pSpec);

    /* With the leading action optional the first element may drive. */
    ASSERT_EQ(VINF_SUCCESS, parse(":nelkvfs:>ios(a)|ios(b)", RTVFSCHAIN_PF_LEADING_ACTION_OPTIONAL,
                                  RTVFSCHAINACTION_NONE, RTVFSCHAINACTION_NONE, &pSpec, &offError));
    // Index 0 is a real answer here, which is why the absence of a driving element has to be told
    // by -1.
    EXPECT_EQ(0, pSpec->iActionElement);
    EXPECT_EQ(RTVFSCHAINACTION_DRIVING, pSpec->paElements[0].enmAction);
    RTVfsChainSpecFree(pSpec);
}

// The caller names the operator that may end the text, and a different one counts as the start of
// an element that never comes. RTVFSCHAIN_PF_TRAILING_ACTION_OPTIONAL lets either operator
// through.
TEST(VfsChainParse, TrailingOperator)
{
    static const struct
    {
        const char       *pszSpec;
        uint32_t          fFlags;
        RTVFSCHAINACTION  enmTrailing;
        int               rc;
    } s_aCases[] =
    {
        { ":nelkvfs:ios(a)|",    0,                                       RTVFSCHAINACTION_NONE,    VERR_VFS_CHAIN_EXPECTED_ELEMENT },
        { ":nelkvfs:ios(a)|  ",  0,                                       RTVFSCHAINACTION_PIPE,    VINF_SUCCESS },
        { ":nelkvfs:ios(a)>",    0,                                       RTVFSCHAINACTION_PIPE,    VERR_VFS_CHAIN_EXPECTED_ELEMENT },
        { ":nelkvfs:ios(a)>",    0,                                       RTVFSCHAINACTION_DRIVING, VINF_SUCCESS },
        { ":nelkvfs:ios(a)>",    RTVFSCHAIN_PF_TRAILING_ACTION_OPTIONAL,  RTVFSCHAINACTION_NONE,    VINF_SUCCESS },
        { ":nelkvfs:ios(a)|",    RTVFSCHAIN_PF_TRAILING_ACTION_OPTIONAL,  RTVFSCHAINACTION_NONE,    VINF_SUCCESS },
        /* Flag bit 0 changes nothing. */
        { ":nelkvfs:ios(a)|",    RTVFSCHAIN_PF_NO_REAL_ACTION,            RTVFSCHAINACTION_NONE,    VERR_VFS_CHAIN_EXPECTED_ELEMENT },
    };
    for (auto const &Case : s_aCases)
    {
        PRTVFSCHAINSPEC pSpec = NULL;
        ptrdiff_t offError;
        // The leading action is RTVFSCHAINACTION_NONE in all cases, so the outcome depends on the
        // end of the text alone.
        int rc = parse(Case.pszSpec, Case.fFlags, RTVFSCHAINACTION_NONE, Case.enmTrailing, &pSpec, &offError);
        EXPECT_EQ(Case.rc, rc) << Case.pszSpec << " " << Case.fFlags << " " << Case.enmTrailing;
        if (RT_SUCCESS(rc))
        {
            ASSERT_NE(nullptr, pSpec);
            EXPECT_EQ(1U, pSpec->cElements);
            /* The operator without an element names no driving element. */
            EXPECT_EQ(-1, pSpec->iActionElement);
            EXPECT_EQ(-1, offError);
        }
        else
        {
            // A refused text yields no partial result, although ios(a) had been parsed by then.
            EXPECT_EQ(nullptr, pSpec);
            // The missing element is noticed at the very end, after any blanks. For
            // ":nelkvfs:ios(a)|" that is 9 for the prefix, 6 for the element and 1 for the
            // operator, so 16.
            EXPECT_EQ((ptrdiff_t)strlen(Case.pszSpec), offError) << Case.pszSpec;
        }
        // Runs after failures too, where pSpec is NULL, which the function accepts.
        RTVfsChainSpecFree(pSpec);
    }
}

// The place depends on the kind of error. A missing or unknown item is reported where it should
// have begun, after skipped blanks; a wrong or second operator is reported just behind it; a wrong
// prefix is reported at 0.
TEST(VfsChainParse, RefusalsWithThePlaceWhereParsingStopped)
{
    static const struct
    {
        const char       *pszSpec;
        uint32_t          fFlags;
        RTVFSCHAINACTION  enmLeading;
        int               rc;
        // Counted from the start of the whole text, prefix included. In
        // ":nelkvfs:ios(a)>ios(b)>ios(c)" the second ">" is the character at 22, so 23 is
        // expected. In ":nelkvfs:ios (a)" it is 12, the blank itself, as no blank is skipped
        // between keyword and parenthesis. An escaped ")" does not close the element, so
        // "ios(a,b\)" fails at the end of the text, at 18.
        ptrdiff_t         offError;
    } s_aCases[] =
    {
        { "ios(x)",                              0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_NO_PREFIX,                 0 },
        { ":nelkvfs",                            0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_NO_PREFIX,                 0 },
        { ":NELKVFS:ios(x)",                     0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_NO_PREFIX,                 0 },
        { "",                                    0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_NO_PREFIX,                 0 },
        { ":nelkvfs:",                           0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_EMPTY,                     9 },
        { ":nelkvfs:  \t ",                      0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_EMPTY,                    13 },
        { ":nelkvfs:xyz(a)",                     0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_UNKNOWN_TYPE,              9 },
        { ":nelkvfs:ios(a)|Ios(b)",              0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_UNKNOWN_TYPE,             16 },
        { ":nelkvfs:filex(a)",                   0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_EXPECTED_LEFT_PARENTHESES, 13 },
        { ":nelkvfs:ios (a)",                    0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_EXPECTED_LEFT_PARENTHESES, 12 },
        { ":nelkvfs:ios",                        0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_EXPECTED_LEFT_PARENTHESES, 12 },
        { ":nelkvfs:ios()",                      0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_EXPECTED_PROVIDER_NAME,   13 },
        { ":nelkvfs:ios(  ,a)",                  0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_EXPECTED_PROVIDER_NAME,   15 },
        { ":nelkvfs:ios(",                       0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_EXPECTED_PROVIDER_NAME,   13 },
        { ":nelkvfs:ios(a",                      0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_EXPECTED_RIGHT_PARENTHESES, 14 },
        { ":nelkvfs:ios(a(b))",                  0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_EXPECTED_RIGHT_PARENTHESES, 14 },
        { ":nelkvfs:ios(a,b\\)",                 0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_EXPECTED_RIGHT_PARENTHESES, 18 },
        { ":nelkvfs:ios(a\\",                      0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_EXPECTED_RIGHT_PARENTHESES, 15 },
        { ":nelkvfs:ios(a) ios(b)",              0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_EXPECTED_ACTION,          16 },
        { ":nelkvfs:ios(a)>ios(b)>ios(c)",       0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_MULTIPLE_ACTIONS,         23 },
        { ":nelkvfs:>ios(a)> ios(b)",            RTVFSCHAIN_PF_LEADING_ACTION_OPTIONAL,
                                                    RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_MULTIPLE_ACTIONS,         18 },
        { ":nelkvfs:|ios(a)",                    0, RTVFSCHAINACTION_NONE, VERR_VFS_CHAIN_UNEXPECTED_ACTION_TYPE,   10 },
        { ":nelkvfs:ios(a)",                     0, RTVFSCHAINACTION_PIPE, VERR_VFS_CHAIN_UNEXPECTED_ACTION_TYPE,    9 },
        { ":nelkvfs:>ios(a)",                    0, RTVFSCHAINACTION_PIPE, VERR_VFS_CHAIN_UNEXPECTED_ACTION_TYPE,   10 },
    };
    for (auto const &Case : s_aCases)
    {
        // A junk value going in lets the last check prove that the parser clears the result when
        // it fails, so callers can free it without looking at the status.
        PRTVFSCHAINSPEC pSpec = (PRTVFSCHAINSPEC)1;
        ptrdiff_t offError;
        EXPECT_EQ(Case.rc, parse(Case.pszSpec, Case.fFlags, Case.enmLeading, RTVFSCHAINACTION_NONE, &pSpec,
                                 &offError)) << Case.pszSpec;
        EXPECT_EQ(Case.offError, offError) << Case.pszSpec;
        EXPECT_EQ(nullptr, pSpec) << Case.pszSpec;
    }

    /* The leading action is required unless the flag lets any through. */
    PRTVFSCHAINSPEC pSpec = NULL;
    ptrdiff_t offError;
    // The flag overrides the required pipe: the same text and leading action without the flag are
    // in the table above as a refusal at 9.
    ASSERT_EQ(VINF_SUCCESS, parse(":nelkvfs:ios(a)", RTVFSCHAIN_PF_LEADING_ACTION_OPTIONAL, RTVFSCHAINACTION_PIPE,
                                  RTVFSCHAINACTION_NONE, &pSpec, &offError));
    RTVfsChainSpecFree(pSpec);
    ASSERT_EQ(VINF_SUCCESS, parse(":nelkvfs:|ios(a)", 0, RTVFSCHAINACTION_PIPE, RTVFSCHAINACTION_NONE, &pSpec,
                                  &offError));
    // The operator in front of the first element is stored with that element, although nothing in
    // the text feeds it.
    EXPECT_EQ(RTVFSCHAINACTION_PIPE, pSpec->paElements[0].enmAction);
    RTVfsChainSpecFree(pSpec);
}

TEST(VfsChainParse, ArgumentChecks)
{
    PRTVFSCHAINSPEC pSpec = (PRTVFSCHAINSPEC)1;
    const char *pszError = (const char *)1;
    // All other arguments are valid, so the flag value 8 alone causes the refusal. Both results
    // must be cleared even though parsing never begins, which is why they start as junk.
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTVfsChainSpecParse(":nelkvfs:ios(a)", 8, RTVFSCHAINACTION_NONE,
                                                          RTVFSCHAINACTION_NONE, &pSpec, &pszError));
    EXPECT_EQ(nullptr, pSpec);
    EXPECT_EQ(nullptr, pszError);
    // Neither RTVFSCHAINACTION_INVALID nor RTVFSCHAINACTION_END passes as a leading action, so the
    // range check has to shut out both.
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTVfsChainSpecParse(":nelkvfs:ios(a)", 0, RTVFSCHAINACTION_INVALID,
                                                          RTVFSCHAINACTION_NONE, &pSpec, &pszError));
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTVfsChainSpecParse(":nelkvfs:ios(a)", 0, RTVFSCHAINACTION_END,
                                                          RTVFSCHAINACTION_NONE, &pSpec, &pszError));
    // Required pointers that are missing have a status of their own, apart from bad values.
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsChainSpecParse(NULL, 0, RTVFSCHAINACTION_NONE, RTVFSCHAINACTION_NONE,
                                                        &pSpec, &pszError));
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsChainSpecParse(":nelkvfs:ios(a)", 0, RTVFSCHAINACTION_NONE,
                                                        RTVFSCHAINACTION_NONE, NULL, &pszError));
    // Address 16 is not NULL but cannot be valid either. It must be refused before anything is
    // written through it, so a plain NULL check is not enough.
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsChainSpecParse(":nelkvfs:ios(a)", 0, RTVFSCHAINACTION_NONE,
                                                        RTVFSCHAINACTION_NONE, &pSpec, (const char **)16));
    /* The error place is optional. */
    EXPECT_EQ(VERR_VFS_CHAIN_EMPTY, RTVfsChainSpecParse(":nelkvfs:", 0, RTVFSCHAINACTION_NONE, RTVFSCHAINACTION_NONE,
                                                        &pSpec, NULL));
    // Freeing nothing must do nothing, which cleanup paths after a failed parse rely on.
    RTVfsChainSpecFree(NULL);
}

// Makes both arrays outgrow a small first allocation, then checks that each entry survived the
// moves and kept its order.
TEST(VfsChainParse, ArraysGrowPastTheirFirstBlock)
{
    std::string strSpec = ":nelkvfs:ios(first";
    for (int i = 0; i < 70; i++)
        strSpec += ",a" + std::to_string(i);
    strSpec += ")";
    // Starts at 1 because the ios element is number 0; with the 39 file elements the total is 40.
    for (int i = 1; i < 40; i++)
        strSpec += "|file(p" + std::to_string(i) + ")";

    PRTVFSCHAINSPEC pSpec = NULL;
    ptrdiff_t offError;
    ASSERT_EQ(VINF_SUCCESS, parse(strSpec.c_str(), 0, RTVFSCHAINACTION_NONE, RTVFSCHAINACTION_NONE, &pSpec,
                                  &offError));
    ASSERT_EQ(40U, pSpec->cElements);
    std::vector<std::string> Args = args(&pSpec->paElements[0]);
    ASSERT_EQ(70U, Args.size());
    for (int i = 0; i < 70; i++)
        EXPECT_EQ("a" + std::to_string(i), Args[i]);
    for (uint32_t i = 1; i < 40; i++)
    {
        EXPECT_EQ("p" + std::to_string(i), pSpec->paElements[i].pszProvider);
        // The input kind comes from the element before: number 1 follows the ios element, the
        // others follow a file element.
        EXPECT_EQ(i == 1 ? RTVFSOBJTYPE_IO_STREAM : RTVFSOBJTYPE_FILE, pSpec->paElements[i].enmTypeIn);
    }
    RTVfsChainSpecFree(pSpec);

    /* A failure after the arrays grew frees everything (the leak checker sees the rest). */
    strSpec += "|ios(";
    pSpec = (PRTVFSCHAINSPEC)1;
    EXPECT_EQ(VERR_VFS_CHAIN_EXPECTED_PROVIDER_NAME, parse(strSpec.c_str(), 0, RTVFSCHAINACTION_NONE,
                                                           RTVFSCHAINACTION_NONE, &pSpec, &offError));
    // The text now ends right behind the parenthesis where a provider name is expected, so the
    // place is the full length.
    EXPECT_EQ((ptrdiff_t)strSpec.size(), offError);
    EXPECT_EQ(nullptr, pSpec);
}

// Only the prefix decides, with both colons and nothing in front of it. The bare prefix counts as
// a specification although parsing it gives VERR_VFS_CHAIN_EMPTY. NULL is answered with false
// instead of being an error.
TEST(VfsChain, IsSpec)
{
    EXPECT_TRUE(RTVfsChainIsSpec(":nelkvfs:ios(x)"));
    EXPECT_TRUE(RTVfsChainIsSpec(":nelkvfs:"));
    EXPECT_FALSE(RTVfsChainIsSpec(":nelkvfsios(x)"));
    EXPECT_FALSE(RTVfsChainIsSpec(":nelkvfs"));
    EXPECT_FALSE(RTVfsChainIsSpec(" :nelkvfs:ios(x)"));
    EXPECT_FALSE(RTVfsChainIsSpec("/tmp/x"));
    EXPECT_FALSE(RTVfsChainIsSpec(""));
    EXPECT_FALSE(RTVfsChainIsSpec(NULL));
}


namespace {

// Gives each test a file of known content, written through the native file functions so that the
// chain functions under test have no part in making it.
class VfsChainOpen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can take the
        // file for granted.
        ASSERT_TRUE(m_Dir.ok());
        m_strFile = m_Dir.file("data.txt");
        RTFILE hFile;
        ASSERT_EQ(VINF_SUCCESS, RTFileOpen(&hFile, m_strFile.c_str(),
                                           RTFILE_OPEN_WRITE | RTFILE_OPEN_CREATE | RTFILE_OPEN_DENY_NONE));
        // Writes 12 bytes without the terminating zero, the size and content the tests expect.
        ASSERT_EQ(VINF_SUCCESS, RTFileWrite(hFile, "chained data", 12, NULL));
        // The writing handle has to go before the tests open the file with g_fOpenRead, which
        // denies writing to others.
        RTFileClose(hFile);
    }

    FileTestDir m_Dir;
    std::string m_strFile;
};

/** The open flags the archive commands use: read, deny write, open existing. */
const uint64_t g_fOpenRead = RTFILE_OPEN_READ | RTFILE_OPEN_DENY_WRITE | RTFILE_OPEN_EXISTING;

} /* namespace */

TEST_F(VfsChainOpen, PlainPathIsANativeFile)
{
    RTVFSFILE hVfsFile = NIL_RTVFSFILE;
    const char *pszError = (const char *)1;
    ASSERT_EQ(VINF_SUCCESS, RTVfsChainOpenFile(m_strFile.c_str(), g_fOpenRead, &hVfsFile, &pszError));
    EXPECT_EQ(nullptr, pszError);
    char ach[32] = "";
    size_t cb = 0;
    // Asks for 32 bytes of a 12-byte file, so the read is short and says so with VINF_EOF. The
    // string below is built from cb because the count, not a terminator, bounds the data.
    EXPECT_EQ(VINF_EOF, RTVfsFileReadAt(hVfsFile, 0, ach, sizeof(ach), &cb));
    EXPECT_EQ(std::string("chained data"), std::string(ach, cb));
    uint64_t cbFile = 0;
    EXPECT_EQ(VINF_SUCCESS, RTVfsFileGetSize(hVfsFile, &cbFile));
    EXPECT_EQ(12U, cbFile);
    /* Opened with the flags given: no writing. */
    EXPECT_EQ(VERR_ACCESS_DENIED, RTVfsFileWriteAt(hVfsFile, 0, "x", 1, NULL));
    // Release returns the references that are left, so 0 shows that the open function kept none
    // for itself.
    EXPECT_EQ(0U, RTVfsFileRelease(hVfsFile));

    RTVFSIOSTREAM hVfsIos = NIL_RTVFSIOSTREAM;
    ASSERT_EQ(VINF_SUCCESS, RTVfsChainOpenIoStream(m_strFile.c_str(), g_fOpenRead, &hVfsIos, NULL));
    cb = 0;
    // The stream starts at position 0: the read at an offset above used another handle, closed by
    // now.
    EXPECT_EQ(VINF_EOF, RTVfsIoStrmRead(hVfsIos, ach, sizeof(ach), true, &cb));
    EXPECT_EQ(12U, cb);
    /* The stream is the native file's view and holds the only reference. */
    RTVFSFILE hView = RTVfsIoStrmToFile(hVfsIos);
    EXPECT_NE(NIL_RTVFSFILE, hView);
    // The conversion added a reference for the file handle. Dropping it leaves the stream's own,
    // so 1 here and 0 on the next line; both handles have to be released.
    EXPECT_EQ(1U, RTVfsFileRelease(hView));
    EXPECT_EQ(0U, RTVfsIoStrmRelease(hVfsIos));
}

TEST_F(VfsChainOpen, PlainPathFailuresAreTheFileOpenStatus)
{
    std::string strMissing = m_Dir.file("missing");
    RTFILE hFile;
    // Asks the native layer for the expected status, so the test does not depend on which code a
    // missing file gives on a platform.
    int rcNative = RTFileOpen(&hFile, strMissing.c_str(), g_fOpenRead);
    ASSERT_TRUE(RT_FAILURE(rcNative));

    RTVFSFILE hVfsFile = NIL_RTVFSFILE;
    const char *pszError = (const char *)1;
    EXPECT_EQ(rcNative, RTVfsChainOpenFile(strMissing.c_str(), g_fOpenRead, &hVfsFile, &pszError));
    // A plain path has no specification text to point into, so the error place is NULL even though
    // the open failed.
    EXPECT_EQ(nullptr, pszError);
    RTVFSIOSTREAM hVfsIos = NIL_RTVFSIOSTREAM;
    EXPECT_EQ(rcNative, RTVfsChainOpenIoStream(strMissing.c_str(), g_fOpenRead, &hVfsIos, NULL));
    /* Bad open flags are refused by the file layer. */
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTVfsChainOpenFile(m_strFile.c_str(), 0, &hVfsFile, NULL));
}

// Syntax comes first: a malformed text gives its parser status and place, while a well-formed one
// gives VERR_NOT_IMPLEMENTED without a place. No provider name is looked at for that, so made-up
// names do.
TEST_F(VfsChainOpen, SpecificationsAreParsedButNotBuilt)
{
    static const struct
    {
        const char *pszSpec;
        int         rc;
        // The usual offset from the start of the text, -1 when no place is reported.
        // ":nelkvfs:file(a" ends at 9 + 4 + 1 + 1 = 15, where the closing parenthesis is missing.
        ptrdiff_t   offError;
    } s_aCases[] =
    {
        { ":nelkvfs:file(stdfile,/tmp/x)|ios(gunzip)", VERR_NOT_IMPLEMENTED,                     -1 },
        /* Any action is allowed for the first element. */
        { ":nelkvfs:|ios(a)",                          VERR_NOT_IMPLEMENTED,                     -1 },
        { ":nelkvfs:>ios(a)",                          VERR_NOT_IMPLEMENTED,                     -1 },
        /* No operator may end the text. */
        { ":nelkvfs:ios(a)|",                          VERR_VFS_CHAIN_EXPECTED_ELEMENT,          16 },
        { ":nelkvfs:file(a",                           VERR_VFS_CHAIN_EXPECTED_RIGHT_PARENTHESES, 15 },
        { ":nelkvfs:   ",                              VERR_VFS_CHAIN_EMPTY,                     12 },
        { ":nelkvfs:zip(a)",                           VERR_VFS_CHAIN_UNKNOWN_TYPE,               9 },
    };
    for (auto const &Case : s_aCases)
    {
        RTVFSFILE hVfsFile = NIL_RTVFSFILE;
        const char *pszError = (const char *)1;
        EXPECT_EQ(Case.rc, RTVfsChainOpenFile(Case.pszSpec, g_fOpenRead, &hVfsFile, &pszError)) << Case.pszSpec;
        EXPECT_EQ(Case.offError, pszError ? pszError - Case.pszSpec : -1) << Case.pszSpec;

        RTVFSIOSTREAM hVfsIos = NIL_RTVFSIOSTREAM;
        // Set to junk again, as the first call has changed it; otherwise a stream open that stores
        // nothing could pass with the file open's result.
        pszError = (const char *)1;
        EXPECT_EQ(Case.rc, RTVfsChainOpenIoStream(Case.pszSpec, g_fOpenRead, &hVfsIos, &pszError)) << Case.pszSpec;
        EXPECT_EQ(Case.offError, pszError ? pszError - Case.pszSpec : -1) << Case.pszSpec;
        // A failed open must not leave something in the handle that a caller might release.
        EXPECT_EQ(NIL_RTVFSIOSTREAM, hVfsIos);
    }
}

// A missing pointer and an empty path are told apart: the first is VERR_INVALID_POINTER, the
// second VERR_INVALID_PARAMETER. Both open functions have to agree on this.
TEST_F(VfsChainOpen, ArgumentChecks)
{
    RTVFSFILE hVfsFile = NIL_RTVFSFILE;
    RTVFSIOSTREAM hVfsIos = NIL_RTVFSIOSTREAM;
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsChainOpenFile(NULL, g_fOpenRead, &hVfsFile, NULL));
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTVfsChainOpenFile("", g_fOpenRead, &hVfsFile, NULL));
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsChainOpenFile(m_strFile.c_str(), g_fOpenRead, NULL, NULL));
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsChainOpenIoStream(NULL, g_fOpenRead, &hVfsIos, NULL));
    EXPECT_EQ(VERR_INVALID_PARAMETER, RTVfsChainOpenIoStream("", g_fOpenRead, &hVfsIos, NULL));
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsChainOpenIoStream(m_strFile.c_str(), g_fOpenRead, NULL, NULL));
}


namespace {

// The tests need only its address: registration checks that an operation which is set points to
// something plausible.
DECLCALLBACK(int) dummyOpen(PCRTVFSCHAINELEMENTREG, PCRTVFSCHAINSPEC, PCRTVFSCHAINELEMSPEC, uint32_t, RTVFSOBJ,
                            PRTVFSOBJ, uint32_t *)
{
    return VERR_NOT_IMPLEMENTED;
}

// Builds a record that passes all checks, for tests to register or to spoil. The name is stored as
// a pointer, so the string must live as long as the record is in use.
RTVFSCHAINELEMENTREG makeReg(const char *pszName)
{
    RTVFSCHAINELEMENTREG Reg;
    // Clears the list links, the reserved field and the operations not set below; NULL means an
    // operation is absent.
    memset(&Reg, 0, sizeof(Reg));
    Reg.uVersion   = RTVFSCHAINELEMENTREG_VERSION;
    Reg.pszName    = pszName;
    Reg.pfnOpenIoStream = dummyOpen;
    Reg.uEndMarker = RTVFSCHAINELEMENTREG_VERSION;
    return Reg;
}

} /* namespace */

TEST(VfsChainRegistry, NamesAreUniqueAndRecordsComeOutByIdentity)
{
    // The registry links the record itself, so these locals must stay where they are while
    // registered and be removed before the test returns.
    RTVFSCHAINELEMENTREG Reg1 = makeReg("test-unique");
    RTVFSCHAINELEMENTREG Reg2 = makeReg("test-unique");
    ASSERT_EQ(VINF_SUCCESS, RTVfsChainElementRegisterProvider(&Reg1, false));
    EXPECT_NE(nullptr, Reg1.ListEntry.pNext);
    // A different record under a name in use is refused, so the name alone decides about
    // duplicates here, while removal goes by the record.
    EXPECT_EQ(VERR_ALREADY_EXISTS, RTVfsChainElementRegisterProvider(&Reg2, false));
    /* Names compare exactly. */
    RTVFSCHAINELEMENTREG Reg3 = makeReg("TEST-unique");
    EXPECT_EQ(VINF_SUCCESS, RTVfsChainElementRegisterProvider(&Reg3, false));

    /* The second record has the same name but was never registered. */
    EXPECT_EQ(VERR_NOT_FOUND, RTVfsChainElementDeregisterProvider(&Reg2, false));
    EXPECT_EQ(VINF_SUCCESS, RTVfsChainElementDeregisterProvider(&Reg1, false));
    // Removal clears both links, so an unregistered record looks the same as one that was never in
    // the list.
    EXPECT_EQ(nullptr, Reg1.ListEntry.pNext);
    EXPECT_EQ(nullptr, Reg1.ListEntry.pPrev);
    // A repeated removal is a lookup that finds nothing, not a second unlinking through the
    // cleared pointers.
    EXPECT_EQ(VERR_NOT_FOUND, RTVfsChainElementDeregisterProvider(&Reg1, false));

    /* The name is free again. */
    EXPECT_EQ(VINF_SUCCESS, RTVfsChainElementRegisterProvider(&Reg2, false));
    EXPECT_EQ(VINF_SUCCESS, RTVfsChainElementDeregisterProvider(&Reg2, false));
    EXPECT_EQ(VINF_SUCCESS, RTVfsChainElementDeregisterProvider(&Reg3, false));
    // No record means nothing to remove, and that counts as success, unlike for registration.
    EXPECT_EQ(VINF_SUCCESS, RTVfsChainElementDeregisterProvider(NULL, false));
}

// The second argument selects the form for static initialisers and finalisers. Both forms must
// work on one registry: a record added with true blocks the same name for a caller passing false.
TEST(VfsChainRegistry, StaticInitialiserAndFinaliserForms)
{
    RTVFSCHAINELEMENTREG Reg = makeReg("test-static");
    ASSERT_EQ(VINF_SUCCESS, RTVfsChainElementRegisterProvider(&Reg, true));
    RTVFSCHAINELEMENTREG Twin = makeReg("test-static");
    EXPECT_EQ(VERR_ALREADY_EXISTS, RTVfsChainElementRegisterProvider(&Twin, false));
    EXPECT_EQ(VINF_SUCCESS, RTVfsChainElementDeregisterProvider(&Reg, true));
    // The finaliser form reports a missing record in the same way as the ordinary form.
    EXPECT_EQ(VERR_NOT_FOUND, RTVfsChainElementDeregisterProvider(&Reg, true));
}

TEST(VfsChainRegistry, MalformedRecordsAreRefused)
{
    static char const s_szName[] = "test-malformed";
    struct Case
    {
        const char *pszWhat;
        // Changes one field of an otherwise valid record. The lambdas below capture nothing, which
        // lets them convert to this plain function pointer.
        void (*pfnSpoil)(RTVFSCHAINELEMENTREG *);
        // Removal checks the version, the end marker and the name, but neither the reserved field
        // nor the operations. Records spoiled only there get as far as the lookup.
        bool fDeregisterChecksToo;
    };
    static const Case s_aCases[] =
    {
        { "version",    [](RTVFSCHAINELEMENTREG *p) { p->uVersion = 0x17FFE; },                       true },
        { "end marker", [](RTVFSCHAINELEMENTREG *p) { p->uEndMarker = 0; },                           true },
        { "name",       [](RTVFSCHAINELEMENTREG *p) { p->pszName = NULL; },                           true },
        { "name ptr",   [](RTVFSCHAINELEMENTREG *p) { p->pszName = (const char *)0x100; },            true },
        { "reserved",   [](RTVFSCHAINELEMENTREG *p) { p->fReserved = 1; },                            false },
        { "vfs op",     [](RTVFSCHAINELEMENTREG *p) { p->pfnOpenVfs = (PFNRTVFSCHAINOPEN)0x10; },     false },
        { "fss op",     [](RTVFSCHAINELEMENTREG *p) { p->pfnOpenFsStream = (PFNRTVFSCHAINOPEN)0x10; }, false },
        { "ios op",     [](RTVFSCHAINELEMENTREG *p) { p->pfnOpenIoStream = (PFNRTVFSCHAINOPEN)0x10; }, false },
        { "dir op",     [](RTVFSCHAINELEMENTREG *p) { p->pfnOpenDir = (PFNRTVFSCHAINOPEN)0x10; },     false },
        { "file op",    [](RTVFSCHAINELEMENTREG *p) { p->pfnOpenFile = (PFNRTVFSCHAINOPEN)0x10; },    false },
        { "sym op",     [](RTVFSCHAINELEMENTREG *p) { p->pfnOpenSymlink = (PFNRTVFSCHAINOPEN)0x10; }, false },
    };
    for (auto const &C : s_aCases)
    {
        // A fresh record for each case, so that a refusal can come only from the one field spoiled
        // next.
        RTVFSCHAINELEMENTREG Reg = makeReg(s_szName);
        C.pfnSpoil(&Reg);
        EXPECT_EQ(VERR_INVALID_POINTER, RTVfsChainElementRegisterProvider(&Reg, false)) << C.pszWhat;
        EXPECT_EQ(VERR_INVALID_POINTER, RTVfsChainElementRegisterProvider(&Reg, true)) << C.pszWhat;
        // VERR_NOT_FOUND also proves that the two refused registrations above left nothing behind
        // in the list.
        EXPECT_EQ(C.fDeregisterChecksToo ? VERR_INVALID_POINTER : VERR_NOT_FOUND,
                  RTVfsChainElementDeregisterProvider(&Reg, false)) << C.pszWhat;
    }
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsChainElementRegisterProvider(NULL, false));
    // Like the small addresses in the table, 0x800 is not NULL yet cannot be a record, and must be
    // refused without being read.
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsChainElementRegisterProvider((PRTVFSCHAINELEMENTREG)0x800, false));
    EXPECT_EQ(VERR_INVALID_POINTER, RTVfsChainElementDeregisterProvider((PRTVFSCHAINELEMENTREG)0x800, false));

    /* All operations may be absent. */
    RTVFSCHAINELEMENTREG Reg = makeReg(s_szName);
    // makeReg sets this operation only, so the record now has none. The name is still free because
    // all spoiled records were refused.
    Reg.pfnOpenIoStream = NULL;
    EXPECT_EQ(VINF_SUCCESS, RTVfsChainElementRegisterProvider(&Reg, false));
    EXPECT_EQ(VINF_SUCCESS, RTVfsChainElementDeregisterProvider(&Reg, false));
}

// Has 6 threads add and remove 64 records each, 384 in all, so that insertions, name checks and
// removals meet in the same list.
TEST(VfsChainRegistry, ConcurrentRegistrations)
{
    enum { kThreads = 6, kPerThread = 64 };
    // Fixed arrays because the registry links the records in place and a vector that grows would
    // move them. The names must stay put as well, since each record points into its string.
    static RTVFSCHAINELEMENTREG s_aRegs[kThreads][kPerThread];
    static std::string s_astrNames[kThreads][kPerThread];
    for (int t = 0; t < kThreads; t++)
        for (int i = 0; i < kPerThread; i++)
        {
            s_astrNames[t][i] = "test-thread-" + std::to_string(t) + "-" + std::to_string(i);
            // c_str() is taken after the assignment, and the string is not changed again, as that
            // could leave the record with a stale name pointer.
            s_aRegs[t][i] = makeReg(s_astrNames[t][i].c_str());
        }

    /* Every thread registers its records while the others do too, then removes them. */
    std::vector<int> aFailures(kThreads, 0);
    std::vector<std::thread> Threads;
    // t is captured by value because the loop changes it while earlier threads run. The static
    // arrays need no capture.
    for (int t = 0; t < kThreads; t++)
        Threads.emplace_back([t, &aFailures]()
        {
            for (int i = 0; i < kPerThread; i++)
                if (RTVfsChainElementRegisterProvider(&s_aRegs[t][i], false) != VINF_SUCCESS)
                    aFailures[t]++;
            // Removal starts only after the thread's own 64 registrations, so its records sit in
            // the list while others are inserting around them.
            for (int i = 0; i < kPerThread; i++)
                if (RTVfsChainElementDeregisterProvider(&s_aRegs[t][i], false) != VINF_SUCCESS)
                    aFailures[t]++;
        });
    // Joining makes the counters final and visible here, and has to precede any look at the
    // records.
    for (auto &Thread : Threads)
        Thread.join();
    for (int t = 0; t < kThreads; t++)
    {
        EXPECT_EQ(0, aFailures[t]) << t;
        // A lost update could leave a record linked although each call reported success; this
        // second removal would then find it.
        for (int i = 0; i < kPerThread; i++)
            EXPECT_EQ(VERR_NOT_FOUND, RTVfsChainElementDeregisterProvider(&s_aRegs[t][i], false));
    }
}

TEST(VfsChainParse, LongSpecificationsCostInProportionToTheirLength)
{
    /* Some 120,000 elements of which the first has 1,000,000 empty arguments: parsing must grow
       the arrays geometrically, not copy them anew every few entries. */
    std::string strSpec = ":nelkvfs:ios(first";
    // Every comma behind the provider name starts an argument, and nothing stands between them, so
    // this gives 1,000,000 empty ones.
    strSpec.append(1000000, ',');
    strSpec += ")";
    for (int i = 0; i < 120000; i++)
        strSpec += "|ios(p)";

    PRTVFSCHAINSPEC pSpec = NULL;
    ptrdiff_t offError;
    // Measures the processor time of this thread, so other load on the machine does not count
    // against the limit.
    auto const tsStart = ThreadCpuClock::now();
    ASSERT_EQ(VINF_SUCCESS, parse(strSpec.c_str(), 0, RTVFSCHAINACTION_NONE, RTVFSCHAINACTION_NONE, &pSpec,
                                  &offError));
    // Taken right after the parse, leaving the checks and the freeing out of the measurement.
    auto const cMs = std::chrono::duration_cast<std::chrono::milliseconds>(ThreadCpuClock::now() - tsStart);
    // The first element plus the 120,000 appended ones.
    ASSERT_EQ(120001U, pSpec->cElements);
    ASSERT_EQ(1000000U, pSpec->paElements[0].cArgs);
    EXPECT_STREQ("", pSpec->paElements[0].papszArgs[999999]);
    // The terminating NULL sits at index cArgs, and room for it must be there however often the
    // array has grown.
    EXPECT_EQ(nullptr, pSpec->paElements[0].papszArgs[1000000]);
    EXPECT_STREQ("p", pSpec->paElements[120000].pszProvider);
    EXPECT_EQ(RTVFSOBJTYPE_IO_STREAM, pSpec->paElements[120000].enmTypeIn);
    RTVfsChainSpecFree(pSpec);
    // Growing by, say, 32 entries at a time would mean 31,250 moves of 500,000 entries on average
    // for the arguments alone, over 15 thousand million copies. Doubling copies fewer than 2
    // million in total, which leaves ample room below one second.
    EXPECT_LT(cMs.count(), 1000);
}
