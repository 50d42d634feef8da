/*
 * Tests of heap strings: the shared free function, allocation, reallocation,
 * duplication, appending (one and several pieces) and truncation.
 */
#include <gtest/gtest.h>

#include "test-toolchain.h"

#include <nelk/strbase.h>
#include <nelk/err.h>
#include <nelk/mem.h>
#include <nelk/path.h>

#include <cstdarg>
#include <cstring>
#include <string>

TEST(StrAlloc, FreeNamesShareOneFunction)
{
    RTStrFree(nullptr);
    RTUtf16Free(nullptr);
    RTUniFree(nullptr);
    RTPathSplitFree(nullptr);
    EXPECT_EQ(runtimeAddress(&RTUtf16Free), runtimeAddress(&RTStrFree));
    EXPECT_EQ(runtimeAddress(&RTUniFree), runtimeAddress(&RTStrFree));
    EXPECT_EQ(runtimeAddress(&RTPathSplitFree), runtimeAddress(&RTStrFree));
    RTUtf16Free(static_cast<PRTUTF16>(RTMemAllocTag(8, RTMEM_TAG)));
}

TEST(StrAlloc, Alloc)
{
    for (size_t cb : { size_t(0), size_t(1), size_t(100) })
    {
        char *psz = RTStrAlloc(cb);
        ASSERT_NE(psz, nullptr);
        EXPECT_EQ(*psz, '\0');
        RTStrFree(psz);

        char *psz2 = reinterpret_cast<char *>(1);
        EXPECT_EQ(RTStrAllocEx(&psz2, cb), VINF_SUCCESS);
        ASSERT_NE(psz2, nullptr);
        EXPECT_EQ(*psz2, '\0');
        RTStrFree(psz2);
    }
}

TEST(StrAlloc, Realloc)
{
    char *psz = RTStrDup("abc");
    ASSERT_NE(psz, nullptr);
    EXPECT_EQ(RTStrRealloc(&psz, 10), VINF_SUCCESS);
    EXPECT_STREQ(psz, "abc");
    EXPECT_EQ(psz[9], '\0');
    EXPECT_EQ(RTStrRealloc(&psz, 2), VINF_SUCCESS);
    EXPECT_STREQ(psz, "a");
    EXPECT_EQ(RTStrRealloc(&psz, 0), VINF_SUCCESS);
    EXPECT_EQ(psz, nullptr);

    /* Without a string a new, empty one is made. */
    EXPECT_EQ(RTStrRealloc(&psz, 5), VINF_SUCCESS);
    ASSERT_NE(psz, nullptr);
    EXPECT_EQ(psz[0], '\0');
    EXPECT_EQ(psz[4], '\0');
    RTStrFree(psz);
    psz = nullptr;
    EXPECT_EQ(RTStrRealloc(&psz, 0), VINF_SUCCESS);
    EXPECT_EQ(psz, nullptr);

#ifndef KIVORT_TEST_SANITIZER_ALLOCATOR /* the sanitizers' allocators stop on impossible sizes */
    /* An impossible size fails and leaves the string. */
    psz = RTStrDup("keep");
    char *pszOld = psz;
    EXPECT_EQ(RTStrRealloc(&psz, ~(size_t)0 >> 1), VERR_NO_STR_MEMORY);
    EXPECT_EQ(psz, pszOld);
    EXPECT_STREQ(psz, "keep");
    RTStrFree(psz);
#endif
}

TEST(StrAlloc, Dup)
{
    char *psz = RTStrDup("hello");
    EXPECT_STREQ(psz, "hello");
    RTStrFree(psz);

    psz = nullptr;
    EXPECT_EQ(RTStrDupEx(&psz, ""), VINF_SUCCESS);
    EXPECT_STREQ(psz, "");
    RTStrFree(psz);

    static const struct { const char *psz; size_t cchMax; const char *pszExpected; } s_aNCases[] =
    {
        { "hello", 3,         "hel"   },
        { "hello", 0,         ""      },
        { "hello", 99,        "hello" },
        { "hello", RTSTR_MAX, "hello" },
    };
    for (const auto &Case : s_aNCases)
    {
        psz = RTStrDupN(Case.psz, Case.cchMax);
        EXPECT_STREQ(psz, Case.pszExpected);
        RTStrFree(psz);
    }
    static const char s_achNoTerm[3] = { 'x', 'y', 'z' };
    psz = RTStrDupN(s_achNoTerm, sizeof(s_achNoTerm));
    EXPECT_STREQ(psz, "xyz");
    RTStrFree(psz);

    EXPECT_EQ(RTStrDup(nullptr), nullptr);
    EXPECT_EQ(RTStrDupN(nullptr, 3), nullptr);
}

TEST(StrAlloc, Append)
{
    char *psz = nullptr;
    EXPECT_EQ(RTStrAAppend(&psz, "ab"), VINF_SUCCESS);
    EXPECT_STREQ(psz, "ab");
    EXPECT_EQ(RTStrAAppend(&psz, nullptr), VINF_SUCCESS);
    EXPECT_STREQ(psz, "ab");
    EXPECT_EQ(RTStrAAppendN(&psz, "cdef", 2), VINF_SUCCESS);
    EXPECT_STREQ(psz, "abcd");
    EXPECT_EQ(RTStrAAppendN(&psz, "xyz", 0), VINF_SUCCESS);
    EXPECT_EQ(RTStrAAppendN(&psz, "ef", RTSTR_MAX), VINF_SUCCESS);
    EXPECT_STREQ(psz, "abcdef");
    RTStrFree(psz);

    /* Zero length on a null string stays null. */
    psz = nullptr;
    EXPECT_EQ(RTStrAAppendN(&psz, "abc", 0), VINF_SUCCESS);
    EXPECT_EQ(psz, nullptr);

    /* A size that cannot be had fails and leaves the string. */
    psz = RTStrDup("x");
    char *pszOld = psz;
    EXPECT_EQ(RTStrAAppendN(&psz, "y", ~(size_t)0 - 1), VERR_NO_STR_MEMORY);
    EXPECT_EQ(psz, pszOld);
    EXPECT_STREQ(psz, "x");
    RTStrFree(psz);
}

static int callAppendExNV(char **ppsz, size_t cPairs, ...)
{
    va_list va;
    va_start(va, cPairs);
    int rc = RTStrAAppendExNV(ppsz, cPairs, va);
    va_end(va);
    return rc;
}

TEST(StrAlloc, AppendExNV)
{
    char *psz = RTStrDup("<");
    EXPECT_EQ(callAppendExNV(&psz, 0), VINF_SUCCESS);
    EXPECT_STREQ(psz, "<");
    EXPECT_EQ(callAppendExNV(&psz, 4, "ab", RTSTR_MAX, "cdef", (size_t)1, (const char *)nullptr, RTSTR_MAX,
                             ">", (size_t)1), VINF_SUCCESS);
    EXPECT_STREQ(psz, "<abc>");
    RTStrFree(psz);

    /* More pieces than the stack array holds. */
    psz = nullptr;
    EXPECT_EQ(callAppendExNV(&psz, 40,
                             "0", RTSTR_MAX, "1", RTSTR_MAX, "2", RTSTR_MAX, "3", RTSTR_MAX, "4", RTSTR_MAX,
                             "5", RTSTR_MAX, "6", RTSTR_MAX, "7", RTSTR_MAX, "8", RTSTR_MAX, "9", RTSTR_MAX,
                             "0", RTSTR_MAX, "1", RTSTR_MAX, "2", RTSTR_MAX, "3", RTSTR_MAX, "4", RTSTR_MAX,
                             "5", RTSTR_MAX, "6", RTSTR_MAX, "7", RTSTR_MAX, "8", RTSTR_MAX, "9", RTSTR_MAX,
                             "0", RTSTR_MAX, "1", RTSTR_MAX, "2", RTSTR_MAX, "3", RTSTR_MAX, "4", RTSTR_MAX,
                             "5", RTSTR_MAX, "6", RTSTR_MAX, "7", RTSTR_MAX, "8", RTSTR_MAX, "9", RTSTR_MAX,
                             "0", RTSTR_MAX, "1", RTSTR_MAX, "2", RTSTR_MAX, "3", RTSTR_MAX, "4", RTSTR_MAX,
                             "5", RTSTR_MAX, "6", RTSTR_MAX, "7", RTSTR_MAX, "8", RTSTR_MAX, "9xyz", (size_t)1),
              VINF_SUCCESS);
    EXPECT_STREQ(psz, "0123456789012345678901234567890123456789");
    RTStrFree(psz);
}

TEST(StrAlloc, TruncateTable)
{
    static const struct { const char *pszInit; size_t cchNew; int rc; const char *pszExpected; } s_aCases[] =
    {
        { "abc", 5, VERR_OUT_OF_RANGE, "abc" },
        { "abc", 4, VERR_OUT_OF_RANGE, "abc" },
        { "abc", 3, VINF_SUCCESS,      "abc" },
        { "abc", 1, VINF_SUCCESS,      "a"   },
        { "abc", 0, VINF_SUCCESS,      ""    },
        { "",    0, VINF_SUCCESS,      ""    },
    };
    for (const auto &Case : s_aCases)
    {
        SCOPED_TRACE(testing::Message() << Case.pszInit << " to " << Case.cchNew);
        char *psz = RTStrDup(Case.pszInit);
        char *pszOld = psz;
        EXPECT_EQ(RTStrATruncate(&psz, Case.cchNew), Case.rc);
        EXPECT_STREQ(psz, Case.pszExpected);
        if (Case.cchNew != 0)
        {
            EXPECT_EQ(psz, pszOld); /* short cuts keep the buffer */
        }
        RTStrFree(psz);
    }

    char *psz = nullptr;
    EXPECT_EQ(RTStrATruncate(&psz, 0), VINF_SUCCESS);
    EXPECT_EQ(psz, nullptr);
    EXPECT_EQ(RTStrATruncate(&psz, 1), VERR_OUT_OF_RANGE);
    psz = RTStrDup("abc");
    EXPECT_EQ(RTStrATruncate(&psz, ~(size_t)0 - 0x40), VERR_OUT_OF_RANGE);
    EXPECT_STREQ(psz, "abc");
    RTStrFree(psz);
}

TEST(StrAlloc, TruncateLongStringShrinks)
{
    std::string strLong(200, 'x');
    char *psz = RTStrDup(strLong.c_str());
    EXPECT_EQ(RTStrATruncate(&psz, 100), VINF_SUCCESS);
    EXPECT_EQ(std::strlen(psz), 100u);
    EXPECT_EQ(RTStrATruncate(&psz, 50), VINF_SUCCESS);
    EXPECT_EQ(std::strlen(psz), 50u);
    RTStrFree(psz);
}
