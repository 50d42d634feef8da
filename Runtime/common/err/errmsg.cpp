/*
 * The status message table and its lookup (RTErrGet).
 *
 * The rows come from the generated errmsg-table.h, in catalogue order.  A
 * lookup scans linearly: the first ordinary row of a value wins, range markers
 * (names ending in _FIRST, _LAST, _LOWEST, _HIGHEST) only when no ordinary row
 * has the value, and unknown values are formatted into one of four rotating
 * records.
 */
#include <nelk/err.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#define RT_STATUS_ROW(a_pszShort, a_pszFull, a_pszDefine, a_iCode) { a_pszShort, a_pszFull, a_pszDefine, a_iCode },
static const RTSTATUSMSG g_aStatusMsgs[] =
{
#include "errmsg-table.h"
};
#undef RT_STATUS_ROW

/** Rotating records for codes the table does not hold. */
static char g_aszUnknownStr[4][64];
static RTSTATUSMSG g_aUnknownMsgs[4] =
{
    { g_aszUnknownStr[0], g_aszUnknownStr[0], g_aszUnknownStr[0], 0 },
    { g_aszUnknownStr[1], g_aszUnknownStr[1], g_aszUnknownStr[1], 0 },
    { g_aszUnknownStr[2], g_aszUnknownStr[2], g_aszUnknownStr[2], 0 },
    { g_aszUnknownStr[3], g_aszUnknownStr[3], g_aszUnknownStr[3], 0 },
};
static std::atomic<uint32_t> g_iUnknownMsgs{0};

/** Tells whether a define name is a range marker (ends in _FIRST, _LAST, ...). */
static bool rtErrIsRangeMarker(const char *pszDefine)
{
    static const char * const s_apszEndings[] = { "_FIRST", "_LAST", "_LOWEST", "_HIGHEST" };
    size_t const cchDefine = std::strlen(pszDefine);
    for (const char *pszEnding : s_apszEndings)
    {
        size_t const cchEnding = std::strlen(pszEnding);
        if (cchDefine > cchEnding && std::memcmp(pszDefine + cchDefine - cchEnding, pszEnding, cchEnding) == 0)
            return true;
    }
    return false;
}

RTDECL(PCRTSTATUSMSG) RTErrGet(int rc) RT_NOEXCEPT
{
    PCRTSTATUSMSG pMarker = nullptr;
    for (const RTSTATUSMSG &Row : g_aStatusMsgs)
    {
        if (Row.iCode != rc)
            continue;
        if (!rtErrIsRangeMarker(Row.pszDefine))
            return &Row;
        pMarker = &Row;
    }
    if (pMarker)
        return pMarker;

    /* Not in the table: the counter advances by exchange (0..3). */
    uint32_t iSlot = g_iUnknownMsgs.load(std::memory_order_relaxed);
    while (!g_iUnknownMsgs.compare_exchange_weak(iSlot, (iSlot + 1) % 4, std::memory_order_relaxed))
        ;
    iSlot %= 4;
    std::snprintf(g_aszUnknownStr[iSlot], sizeof(g_aszUnknownStr[iSlot]), "Unknown Status %d (%#x)", rc, (unsigned)rc);
    return &g_aUnknownMsgs[iSlot];
}
