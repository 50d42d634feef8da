/*
 * The Windows/COM error table and its lookups (RTErrWinGet, RTErrCOMGet).
 *
 * The rows come from the generated winerrmsg-table.h: the Win32 and Winsock
 * errors ascending, then the HRESULTs, then the suite's own COM codes.  A code
 * that is not in the table is described in one of four rotating records: by the
 * name of the Win32 error in its low 16 bits when there is one (so an HRESULT
 * made from a Win32 error still reads sensibly), else as unknown.
 */
#include <nelk/err.h>

#include <atomic>
#include <cstdio>

#define RT_WINERR_ROW(a_pszMsg, a_pszDefine, a_uCode) { a_pszMsg, a_pszDefine, (int32_t)(uint32_t)(a_uCode) },
static const RTWINERRMSG g_aWinErrMsgs[] =
{
#include "winerrmsg-table.h"
};
#undef RT_WINERR_ROW

/** Rotating records for codes the table does not hold. */
static char g_aszUnknownWinStr[4][64];
static RTWINERRMSG g_aUnknownWinMsgs[4] =
{
    { g_aszUnknownWinStr[0], g_aszUnknownWinStr[0], 0 },
    { g_aszUnknownWinStr[1], g_aszUnknownWinStr[1], 0 },
    { g_aszUnknownWinStr[2], g_aszUnknownWinStr[2], 0 },
    { g_aszUnknownWinStr[3], g_aszUnknownWinStr[3], 0 },
};
static std::atomic<uint32_t> g_iUnknownWinMsgs{0};

/** Returns the first row whose code equals uCode, or nullptr. */
static PCRTWINERRMSG rtErrWinFind(uint32_t uCode)
{
    for (const RTWINERRMSG &Row : g_aWinErrMsgs)
        if ((uint32_t)Row.iCode == uCode)
            return &Row;
    return nullptr;
}

RTDECL(PCRTWINERRMSG) RTErrWinGet(uint32_t uCode) RT_NOEXCEPT
{
    PCRTWINERRMSG pRow = rtErrWinFind(uCode);
    if (pRow)
        return pRow;

    /* Not in the table: only Win32 rows can match the low 16 bits. */
    PCRTWINERRMSG pWin32 = rtErrWinFind(uCode & UINT32_C(0xffff));
    uint32_t const iSlot = g_iUnknownWinMsgs.fetch_add(1, std::memory_order_relaxed) % 4;
    char *pszBuf = g_aszUnknownWinStr[iSlot];
    if (pWin32)
        std::snprintf(pszBuf, sizeof(g_aszUnknownWinStr[iSlot]), "%s 0x%X", pWin32->pszDefine, uCode);
    else
        std::snprintf(pszBuf, sizeof(g_aszUnknownWinStr[iSlot]), "Unknown Status 0x%X", uCode);
    return &g_aUnknownWinMsgs[iSlot];
}

RTDECL(PCRTCOMERRMSG) RTErrCOMGet(uint32_t uHResult) RT_NOEXCEPT
{
    return RTErrWinGet(uHResult);
}
