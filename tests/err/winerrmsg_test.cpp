/*
 * Windows/COM error lookup: exact rows, the Win32 name of the low 16 bits,
 * unknown codes in rotating records; and the order of the committed table.
 */
#include <nelk/err.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <set>

// Looks up Windows and COM codes by number and checks the record returned. A code with its own row
// gives that row; otherwise the low 16 bits are tried as a Win32 code, and failing that the text
// calls the status unknown. Texts built this way sit in reused records, so a caller must be done
// with one before later lookups overwrite it. The last test reads the table's rows directly to
// check their order.
TEST(ErrWinGet, TableRows)
{
    static const struct { uint32_t uCode; const char *pszDefine; } s_aCases[] =
    {
        { 0,            "ERROR_SUCCESS" },
        { 5,            "ERROR_ACCESS_DENIED" },
        { 258,          "WAIT_TIMEOUT" },
        { 10035,        "WSAEWOULDBLOCK" },
        { 0x80004005,   "E_FAIL" },
        { 0x80070005,   "E_ACCESSDENIED" },
        { 0x80090008,   "NTE_BAD_ALGID" },
        { 0x80BB0001,   "KIVO_E_OBJECT_NOT_FOUND" },
        { 0x80BB000D,   "KIVO_E_PASSWORD_INCORRECT" },
    };
    for (const auto &Case : s_aCases)
    {
        PCRTWINERRMSG pMsg = RTErrWinGet(Case.uCode);
        EXPECT_STREQ(pMsg->pszDefine, Case.pszDefine);
        // iCode is signed and holds 0x80004005 as a negative number; the cast compares the bits.
        EXPECT_EQ((uint32_t)pMsg->iCode, Case.uCode);
        EXPECT_NE(pMsg->pszMsgFull[0], '\0');
    }
    EXPECT_EQ(RTErrCOMGet((uint32_t)E_INVALIDARG), RTErrWinGet(0x80070057));
}

TEST(ErrWinGet, NotInTable)
{
    // 0x80070002 has no row, but its low 16 bits are 2, so the text is the name of row 2 followed
    // by the full code. The upper half need not be a known facility, as 0xFFFF0005 shows, and a
    // zero lower half gives ERROR_SUCCESS even for 0x80BB0000.
    static const struct { uint32_t uCode; const char *pszText; } s_aCases[] =
    {
        { 0x80070002,   "ERROR_FILE_NOT_FOUND 0x80070002" },
        { 0x12345678,   "Unknown Status 0x12345678" },
        { 0xFFFF0005,   "ERROR_ACCESS_DENIED 0xFFFF0005" },
        { 0x80BB0000,   "ERROR_SUCCESS 0x80BB0000" },
        { 9999,         "Unknown Status 0x270F" },
    };
    for (const auto &Case : s_aCases)
    {
        PCRTWINERRMSG pMsg = RTErrWinGet(Case.uCode);
        EXPECT_STREQ(pMsg->pszMsgFull, Case.pszText);
        EXPECT_EQ(pMsg->pszDefine, pMsg->pszMsgFull);
        // The number survives only in the text; 0 here does not mean success.
        EXPECT_EQ(pMsg->iCode, 0);
    }
}

TEST(ErrWinGet, UnknownRotates)
{
    PCRTWINERRMSG pFirst = RTErrWinGet(0x12340001 + 0x7000);
    PCRTWINERRMSG pSecond = RTErrWinGet(0x12347002);
    EXPECT_NE(pFirst, pSecond);
    RTErrWinGet(0x12347003);
    RTErrWinGet(0x12347004);
    // Four lookups after the first, the rotation is back at the same record, and the text behind
    // pFirst has been replaced.
    PCRTWINERRMSG pFifth = RTErrWinGet(0x12347005);
    EXPECT_EQ(pFifth, pFirst);
    EXPECT_STREQ(pFirst->pszMsgFull, "Unknown Status 0x12347005");
}

/* The generated header agrees with the HRESULT helpers. */
TEST(ErrWinGet, HeaderConstants)
{
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), (HRESULT)0x80070002);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), E_INVALIDARG);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    // An HRESULT that is already negative passes through the macro unchanged, and 0 above stays 0
    // instead of becoming 0x80070000.
    EXPECT_EQ(HRESULT_FROM_WIN32(E_FAIL), E_FAIL);
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

struct WINERRTABROW { const char *pszMsg, *pszDefine; uint32_t uCode; };
#define RT_WINERR_ROW(a_pszMsg, a_pszDefine, a_uCode) { a_pszMsg, a_pszDefine, a_uCode },
// Expanding the rows into an array exposes their order and any duplicates, which a lookup by code
// would hide.
static const WINERRTABROW g_aRows[] =
{
#include "common/err/winerrmsg-table.h"
};
#undef RT_WINERR_ROW

TEST(ErrWinGet, TableOrder)
{
    /* Win32 rows ascending below 0x10000, then HRESULTs; every row reachable. */
    size_t i = 0;
    for (uint32_t uPrev = 0; i < RT_ELEMENTS(g_aRows) && g_aRows[i].uCode < 0x10000; i++)
    {
        // The first row has no predecessor, and its code may be 0, which is not greater than the
        // initial uPrev. After it, strict ascent also rules out equal codes.
        if (i > 0)
        {
            EXPECT_GT(g_aRows[i].uCode, uPrev) << g_aRows[i].pszDefine;
        }
        uPrev = g_aRows[i].uCode;
    }
    EXPECT_GT(i, 200u);
    // i carries on from the first loop, so a Win32 row placed after an HRESULT fails here.
    for (; i < RT_ELEMENTS(g_aRows); i++)
        EXPECT_GE(g_aRows[i].uCode, 0x80000000u) << g_aRows[i].pszDefine;
    EXPECT_EQ(g_aRows[RT_ELEMENTS(g_aRows) - 1].uCode, 0x80BB000Du);
    // If two rows shared a code, the lookup could return just one name for it and the other row
    // would fail.
    for (const WINERRTABROW &Row : g_aRows)
        EXPECT_STREQ(RTErrWinGet(Row.uCode)->pszDefine, Row.pszDefine);
}
