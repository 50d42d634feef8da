/*
 * Status message lookup: first ordinary row wins, range markers as fallback,
 * rotating records for unknown codes.
 */
#include <nelk/err.h>

#include <gtest/gtest.h>

TEST(ErrGet, KnownRows)
{
    EXPECT_STREQ(RTErrGet(VINF_SUCCESS)->pszDefine, "VINF_SUCCESS");
    EXPECT_STREQ(RTErrGet(VINF_SUCCESS)->pszMsgFull, "Success.");
    EXPECT_STREQ(RTErrGet(VERR_INTERNAL_ERROR_2)->pszMsgShort, "Internal error no.");
    EXPECT_STREQ(RTErrGet(VERR_INTERNAL_ERROR_2)->pszMsgFull, "Internal error no. 2.");
    EXPECT_STREQ(RTErrGet(-24401)->pszDefine, "VERR_PATH_MATCH_VARIABLE_MUST_BE_FIRST");
    EXPECT_EQ(RTErrGet(VERR_FILE_NOT_FOUND)->iCode, VERR_FILE_NOT_FOUND);
}

TEST(ErrGet, UnknownRotates)
{
    PCRTSTATUSMSG pFirst = RTErrGet(-123456);
    EXPECT_STREQ(pFirst->pszMsgShort, "Unknown Status -123456 (0xfffe1dc0)");
    EXPECT_STREQ(pFirst->pszMsgFull, pFirst->pszMsgShort);
    EXPECT_STREQ(pFirst->pszDefine, pFirst->pszMsgShort);
    EXPECT_EQ(pFirst->iCode, 0);
    PCRTSTATUSMSG apSeen[4] = { pFirst, RTErrGet(-123457), RTErrGet(-123458), RTErrGet(-123459) };
    EXPECT_NE(apSeen[0], apSeen[1]);
    EXPECT_EQ(RTErrGet(-123460), pFirst);
}
