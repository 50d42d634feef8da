/*
 * Extended error information: setting, adding, truncation and the heap kind
 * of the record.
 */
#include <nelk/errinfo.h>
#include <nelk/err.h>

#include <gtest/gtest.h>

#include <cstring>

// Exercises a record that pairs a status with a message, either over a caller's buffer or on the
// heap. Setting replaces both; adding appends text and keeps the first status, unless nothing was
// set yet, in which case it acts as a set. These calls hand back the status they were given, even
// without a record, so a caller can return their result directly.
TEST(ErrInfo, NullRecordReturnsStatus)
{
    EXPECT_EQ(RTErrInfoSet(NULL, VERR_INVALID_PARAMETER, "x"), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTErrInfoSetF(NULL, VERR_NO_TMP_MEMORY, "%s %d", "x", 1), VERR_NO_TMP_MEMORY);
    EXPECT_EQ(RTErrInfoAdd(NULL, 5, "x"), 5);
    EXPECT_EQ(RTErrInfoAddF(NULL, -7, "%d", 1), -7);
    RTErrInfoFree(NULL);
}

TEST(ErrInfo, SetReplacesAndAddAppends)
{
    char szMsg[64];
    RTERRINFO ErrInfo;
    RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
    EXPECT_EQ(ErrInfo.fFlags, 0xbabe0001u);
    EXPECT_EQ(ErrInfo.rc, 0);
    EXPECT_STREQ(szMsg, "");

    EXPECT_EQ(RTErrInfoSetF(&ErrInfo, VERR_INVALID_PARAMETER, "bad %s #%d", "arg", 2), VERR_INVALID_PARAMETER);
    EXPECT_STREQ(szMsg, "bad arg #2");
    EXPECT_EQ(ErrInfo.rc, VERR_INVALID_PARAMETER);
    // Setting a message turns on bit 0x4 over the 0xbabe0001 left by the init; the low bit stays.
    EXPECT_EQ(ErrInfo.fFlags, 0xbabe0005u);

    EXPECT_EQ(RTErrInfoSet(&ErrInfo, VERR_NO_TMP_MEMORY, "other"), VERR_NO_TMP_MEMORY);
    EXPECT_STREQ(szMsg, "other");
    EXPECT_EQ(ErrInfo.rc, VERR_NO_TMP_MEMORY);

    /* Adds keep the first status. */
    EXPECT_EQ(RTErrInfoAdd(&ErrInfo, VERR_INVALID_POINTER, "; more"), VERR_INVALID_POINTER);
    EXPECT_EQ(RTErrInfoAddF(&ErrInfo, VERR_INVALID_POINTER, " (%d)", 3), VERR_INVALID_POINTER);
    EXPECT_STREQ(szMsg, "other; more (3)");
    // The adds returned VERR_INVALID_POINTER, but the record still names the first failure.
    EXPECT_EQ(ErrInfo.rc, VERR_NO_TMP_MEMORY);
}

TEST(ErrInfo, AddOnEmptyRecordSkipsLeadingBlanks)
{
    char szMsg[64];
    RTERRINFO ErrInfo;
    RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
    EXPECT_EQ(RTErrInfoAddF(&ErrInfo, VERR_INVALID_PARAMETER, "  first %d", 1), VERR_INVALID_PARAMETER);
    EXPECT_STREQ(szMsg, "first 1");
    EXPECT_EQ(ErrInfo.rc, VERR_INVALID_PARAMETER);
    // Text is present now, so the two leading blanks are kept as a separator; on the empty record
    // above they were dropped.
    EXPECT_EQ(RTErrInfoAddF(&ErrInfo, VERR_NO_TMP_MEMORY, "  second"), VERR_NO_TMP_MEMORY);
    EXPECT_STREQ(szMsg, "first 1  second");
    EXPECT_EQ(ErrInfo.rc, VERR_INVALID_PARAMETER);

    // A new init makes the record empty again, so the next add strips its blanks and stores its
    // status.
    RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
    EXPECT_EQ(RTErrInfoAdd(&ErrInfo, 3, "   text"), 3);
    EXPECT_STREQ(szMsg, "text");
    EXPECT_EQ(ErrInfo.rc, 3);
}

TEST(ErrInfo, Truncation)
{
    char szMsg[8];
    RTERRINFO ErrInfo;
    RTErrInfoInit(&ErrInfo, szMsg, sizeof(szMsg));
    RTErrInfoSet(&ErrInfo, -1, "0123456789");
    // Eight bytes hold seven characters and the terminator, so the message is cut after the 6.
    EXPECT_STREQ(szMsg, "0123456");
    RTErrInfoSetF(&ErrInfo, -1, "%s", "abcdefghij");
    EXPECT_STREQ(szMsg, "abcdefg");
    RTErrInfoAdd(&ErrInfo, -1, "x");
    EXPECT_STREQ(szMsg, "abcdefg");

    /* A message ending within the last two bytes: a formatted add changes nothing. */
    RTErrInfoSet(&ErrInfo, -1, "abcdef");
    // The terminator sits at offset 6 of 8. One more character would fit, but the formatted add
    // leaves the text as it is.
    RTErrInfoAddF(&ErrInfo, -1, "%s", "Z");
    EXPECT_STREQ(szMsg, "abcdef");
    RTErrInfoSet(&ErrInfo, -1, "abcde");
    // With the terminator at offset 5, three bytes remain: two of the Zs and a new terminator.
    RTErrInfoAddF(&ErrInfo, -1, "%s", "ZZZ");
    EXPECT_STREQ(szMsg, "abcdeZZ");
}

TEST(ErrInfo, HeapRecords)
{
    // A request of 0 gets the default of 4096 bytes; others round up to a multiple of 256, so 256
    // stays and 257 becomes 512.
    static const struct { size_t cbRequest, cbExpected; } s_aSizes[] =
    {
        { 0, 4096 }, { 1, 256 }, { 256, 256 }, { 257, 512 },
    };
    for (const auto &Size : s_aSizes)
    {
        PRTERRINFO pErrInfo = RTErrInfoAlloc(Size.cbRequest);
        ASSERT_NE(pErrInfo, nullptr);
        EXPECT_EQ(pErrInfo->cbMsg, Size.cbExpected);
        EXPECT_EQ(pErrInfo->fFlags, 0xbabe0002u);
        EXPECT_EQ(pErrInfo->rc, 0);
        // The message buffer follows the record directly in memory, so freeing the record must
        // release both and pszMsg is never freed by itself.
        EXPECT_EQ(pErrInfo->pszMsg, (char *)(pErrInfo + 1));
        EXPECT_STREQ(pErrInfo->pszMsg, "");
        EXPECT_EQ(pErrInfo->apvReserved[0], nullptr);
        EXPECT_EQ(pErrInfo->apvReserved[1], nullptr);
        std::memset(pErrInfo->pszMsg, 'a', pErrInfo->cbMsg);   /* the whole buffer is ours */
        // The fill above left no terminator anywhere in the buffer, so the set has to write its
        // own.
        RTErrInfoSet(pErrInfo, 1, "ok");
        EXPECT_STREQ(pErrInfo->pszMsg, "ok");
        RTErrInfoFree(pErrInfo);
    }

    PRTERRINFO pErrInfo = (PRTERRINFO)(uintptr_t)1;
    EXPECT_EQ(RTErrInfoAllocEx(100, &pErrInfo), VINF_SUCCESS);
    ASSERT_NE(pErrInfo, nullptr);
    EXPECT_EQ(pErrInfo->cbMsg, 256u);
    RTErrInfoFree(pErrInfo);

    // The marker value 1 proves that the output is written on failure too, and becomes null.
    pErrInfo = (PRTERRINFO)(uintptr_t)1;
    // Rounding this size up by adding 255 would wrap around to 244 and yield a tiny buffer; the
    // request has to fail instead.
    EXPECT_EQ(RTErrInfoAllocEx(SIZE_MAX - 10, &pErrInfo), VERR_NO_TMP_MEMORY);
    EXPECT_EQ(pErrInfo, nullptr);
    EXPECT_EQ(RTErrInfoAlloc(SIZE_MAX - 10), nullptr);
}
