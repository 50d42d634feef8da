/*
 * Status message lookup: first ordinary row wins, range markers as fallback,
 * rotating records for unknown codes; and the invariants of the catalogue.
 */
#include <nelk/err.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

TEST(ErrGet, KnownRows)
{
    EXPECT_STREQ(RTErrGet(VINF_SUCCESS)->pszDefine, "VINF_SUCCESS");
    EXPECT_STREQ(RTErrGet(VINF_SUCCESS)->pszMsgFull, "Success.");
    EXPECT_STREQ(RTErrGet(VERR_INTERNAL_ERROR_2)->pszMsgShort, "Internal error no.");
    EXPECT_STREQ(RTErrGet(VERR_INTERNAL_ERROR_2)->pszMsgFull, "Internal error no. 2.");
    EXPECT_STREQ(RTErrGet(-24401)->pszDefine, "VERR_PATH_MATCH_VARIABLE_MUST_BE_FIRST");
    EXPECT_EQ(RTErrGet(VERR_FILE_NOT_FOUND)->iCode, VERR_FILE_NOT_FOUND);
    EXPECT_STREQ(RTErrGet(VERR_GENERAL_FAILURE)->pszMsgFull, "General failure - DON'T USE THIS!!!.");
    EXPECT_STREQ(RTErrGet(VERR_INVALID_HANDLE)->pszMsgFull, "Invalid loader handle.");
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
    EXPECT_STREQ(pFirst->pszMsgFull, "Unknown Status -123460 (0xfffe1dbc)");
}

/* The committed table itself: every row is found by its value, names are unique,
   and the short message is the first sentence of the full one. */
struct ERRTABROW { const char *pszShort, *pszFull, *pszDefine; int iCode; };
#define RT_STATUS_ROW(a_pszShort, a_pszFull, a_pszDefine, a_iCode) { a_pszShort, a_pszFull, a_pszDefine, a_iCode },
static const ERRTABROW g_aRows[] =
{
#include "common/err/errmsg-table.h"
};
#undef RT_STATUS_ROW

TEST(ErrGet, CatalogueInvariants)
{
    std::set<std::string> Names;
    for (const ERRTABROW &Row : g_aRows)
    {
        SCOPED_TRACE(Row.pszDefine);
        EXPECT_TRUE(Names.insert(Row.pszDefine).second);
        PCRTSTATUSMSG pMsg = RTErrGet(Row.iCode);
        EXPECT_EQ(pMsg->iCode, Row.iCode);
        size_t const cchShort = std::strlen(Row.pszShort);
        size_t const cchFull  = std::strlen(Row.pszFull);
        ASSERT_GT(cchShort, 0u);
        EXPECT_EQ(std::strncmp(Row.pszShort, Row.pszFull, cchShort), 0);
        EXPECT_EQ(Row.pszShort[cchShort - 1], '.');
        EXPECT_EQ(Row.pszFull[cchFull - 1], '.');
        EXPECT_TRUE(cchShort == cchFull || Row.pszFull[cchShort] == ' ');
    }
}
