/*
 * Tests of the bounded copy and append functions: the copy rule (fit,
 * truncate, size 0), the source limit of the Ex forms, pointer and size
 * advancing of the P forms and the missing-terminator check of the Cat forms.
 */
#include <gtest/gtest.h>

#include <nelk/strbase.h>
#include <nelk/err.h>

#include <cstring>

namespace
{

// One row of the copy table. cbDst must be from 1 to 15: the loop looks at szBuf[cbDst] in a
// 16-byte buffer, and a size of 0 would leave no terminator for the string comparison.
struct CopyCase
{
    const char *pszSrc;
    size_t      cchMaxSrc;  /* RTSTR_MAX: plain RTStrCopy */
    size_t      cbDst;
    int         rcExpected;
    const char *pszExpected;
};

// What has to fit is the source after its limit is applied, plus a terminator. "abcdef" cut at 3
// needs four bytes and succeeds in four; cut at 4 it needs five, so "abc" is stored and the
// overflow reported.
const CopyCase g_aCopyCases[] =
{
    { "abcd",  RTSTR_MAX, 4,  VERR_BUFFER_OVERFLOW, "abc" },
    { "abc",   RTSTR_MAX, 4,  VINF_SUCCESS,         "abc" },
    { "",      RTSTR_MAX, 1,  VINF_SUCCESS,         ""    },
    { "a",     RTSTR_MAX, 1,  VERR_BUFFER_OVERFLOW, ""    },
    { "abcdef", 3,        4,  VINF_SUCCESS,         "abc" },
    { "abcdef", 4,        4,  VERR_BUFFER_OVERFLOW, "abc" },
    { "ab",     10,       8,  VINF_SUCCESS,         "ab"  },
    { "abcdef", 0,        2,  VINF_SUCCESS,         ""    },
};

} /* namespace */

TEST(StrCopy, CopyRuleTable)
{
    for (const CopyCase &Case : g_aCopyCases)
    {
        SCOPED_TRACE(testing::Message() << Case.pszSrc << " max " << Case.cchMaxSrc << " into " << Case.cbDst);
        char szBuf[16];
        // The fill makes a write at szBuf[cbDst] visible, because that byte must still be 'X'
        // afterwards.
        std::memset(szBuf, 'X', sizeof(szBuf));
        // A limit of 0 is an ordinary limit here and goes to the Ex form; only RTSTR_MAX selects
        // the plain function.
        int rc = Case.cchMaxSrc == RTSTR_MAX
               ? RTStrCopy(szBuf, Case.cbDst, Case.pszSrc)
               : RTStrCopyEx(szBuf, Case.cbDst, Case.pszSrc, Case.cchMaxSrc);
        EXPECT_EQ(rc, Case.rcExpected);
        EXPECT_STREQ(szBuf, Case.pszExpected);
        EXPECT_EQ(szBuf[Case.cbDst], 'X'); /* nothing written past the buffer */
    }
}

TEST(StrCopy, ZeroSizeWritesNothing)
{
    char ch = 'X';
    EXPECT_EQ(RTStrCopy(&ch, 0, "abc"), VERR_BUFFER_OVERFLOW);
    // Even an empty source overflows, since its terminator needs one byte.
    EXPECT_EQ(RTStrCopyEx(&ch, 0, "", 0), VERR_BUFFER_OVERFLOW);
    char  *psz = &ch;
    size_t cb  = 0;
    EXPECT_EQ(RTStrCopyP(&psz, &cb, "abc"), VERR_BUFFER_OVERFLOW);
    // With no room at all, the P form must leave pointer, size and buffer as they were.
    EXPECT_EQ(psz, &ch);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(ch, 'X');
}

TEST(StrCopy, CopyPAdvancesThenTruncates)
{
    char   szBuf[10];
    char  *psz = szBuf;
    size_t cb  = sizeof(szBuf);
    EXPECT_EQ(RTStrCopyP(&psz, &cb, "abc"), VINF_SUCCESS);
    EXPECT_EQ(psz, &szBuf[3]);
    EXPECT_EQ(cb, 7u);
    EXPECT_EQ(*psz, '\0');

    // Seven bytes remain, so six characters and a terminator go in. The pointer moves from 3 to 9,
    // onto the terminator, and the size drops from 7 to 1.
    EXPECT_EQ(RTStrCopyP(&psz, &cb, "abcdefghij"), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szBuf, "abcabcdef");
    EXPECT_EQ(psz, &szBuf[9]);
    EXPECT_EQ(cb, 1u);

    /* With one byte left only a terminator fits. */
    EXPECT_EQ(RTStrCopyP(&psz, &cb, ""), VINF_SUCCESS);
    // One character needs two bytes, so nothing is added and the pointer stays on the terminator
    // with the size still 1.
    EXPECT_EQ(RTStrCopyPEx(&psz, &cb, "xyz", 1), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(cb, 1u);
    EXPECT_EQ(psz, &szBuf[9]);
}

TEST(StrCopy, CopyPExSourceLimit)
{
    char   szBuf[8];
    char  *psz = szBuf;
    size_t cb  = sizeof(szBuf);
    EXPECT_EQ(RTStrCopyPEx(&psz, &cb, "abcdef", 2), VINF_SUCCESS);
    // The second copy starts on the terminator left by the first and overwrites it, which joins
    // the pieces into "abxy". The size goes 8, 6, 4.
    EXPECT_EQ(RTStrCopyPEx(&psz, &cb, "xy", RTSTR_MAX), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "abxy");
    EXPECT_EQ(cb, 4u);
}

TEST(StrCopy, CatAppendsAndTruncates)
{
    char szBuf[8] = "abc";
    EXPECT_EQ(RTStrCat(szBuf, sizeof(szBuf), "de"), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "abcde");
    // The limit applies to the appended text, not to the total, so just the 'f' is taken.
    EXPECT_EQ(RTStrCatEx(szBuf, sizeof(szBuf), "fghij", 1), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "abcdef");
    // Six characters are present in eight bytes, which leaves room for 'X' and the terminator.
    EXPECT_EQ(RTStrCat(szBuf, sizeof(szBuf), "XYZ"), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szBuf, "abcdefX");
    /* The buffer is now full: only the empty string fits. */
    EXPECT_EQ(RTStrCat(szBuf, sizeof(szBuf), ""), VINF_SUCCESS);
    EXPECT_EQ(RTStrCatEx(szBuf, sizeof(szBuf), "Q", 1), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szBuf, "abcdefX");
}

TEST(StrCopy, CatWithoutTerminatorIsInvalid)
{
    // All four bytes are text, so a search bounded by the size finds no terminator.
    char achBuf[4] = { 'a', 'b', 'c', 'd' };
    EXPECT_EQ(RTStrCat(achBuf, sizeof(achBuf), "x"), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTStrCatEx(achBuf, sizeof(achBuf), "x", 1), VERR_INVALID_PARAMETER);
    char  *psz = achBuf;
    size_t cb  = sizeof(achBuf);
    EXPECT_EQ(RTStrCatP(&psz, &cb, "x"), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTStrCatPEx(&psz, &cb, "x", 1), VERR_INVALID_PARAMETER);
    EXPECT_EQ(psz, achBuf);
    EXPECT_EQ(cb, sizeof(achBuf));
    EXPECT_EQ(std::memcmp(achBuf, "abcd", 4), 0);
    // Size 0 cannot hold a terminator either, so appending reports an invalid parameter where
    // copying reports an overflow.
    EXPECT_EQ(RTStrCat(achBuf, 0, "x"), VERR_INVALID_PARAMETER);
}

TEST(StrCopy, CatPMovesToEnd)
{
    char   szBuf[10] = "ab";
    char  *psz = szBuf;
    size_t cb  = sizeof(szBuf);
    // Unlike the copy form, the append form first skips the text already there: past "ab" to
    // offset 2, then past "cd" to 4, leaving 10 - 4 = 6 bytes.
    EXPECT_EQ(RTStrCatP(&psz, &cb, "cd"), VINF_SUCCESS);
    EXPECT_EQ(psz, &szBuf[4]);
    EXPECT_EQ(cb, 6u);
    EXPECT_EQ(RTStrCatPEx(&psz, &cb, "efghijkl", 3), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "abcdefg");
    EXPECT_EQ(cb, 3u);
    // Three bytes are left, enough for "hi" and the terminator, so the pointer ends on the last
    // byte with size 1.
    EXPECT_EQ(RTStrCatP(&psz, &cb, "hijk"), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szBuf, "abcdefghi");
    EXPECT_EQ(psz, &szBuf[9]);
    EXPECT_EQ(cb, 1u);
}
