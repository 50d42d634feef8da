/*
 * Heap helpers for the caller-visible debug records: zero-filled symbol and
 * line records, whole-record copies and their release.
 */
#include <nelk/dbg.h>
#include <nelk/mem.h>

RTDECL(PRTDBGSYMBOL) RTDbgSymbolAlloc(void) RT_NOEXCEPT
{
    return (PRTDBGSYMBOL)RTMemAllocZ(sizeof(RTDBGSYMBOL));
}

RTDECL(PRTDBGSYMBOL) RTDbgSymbolDup(PCRTDBGSYMBOL pSymInfo) RT_NOEXCEPT
{
    return (PRTDBGSYMBOL)RTMemDup(pSymInfo, sizeof(*pSymInfo));
}

RTDECL(void) RTDbgSymbolFree(PRTDBGSYMBOL pSymInfo) RT_NOEXCEPT
{
    RTMemFree(pSymInfo);
}

RTDECL(PRTDBGLINE) RTDbgLineAlloc(void) RT_NOEXCEPT
{
    return (PRTDBGLINE)RTMemAllocZ(sizeof(RTDBGLINE));
}

RTDECL(PRTDBGLINE) RTDbgLineDup(PCRTDBGLINE pLine) RT_NOEXCEPT
{
    return (PRTDBGLINE)RTMemDup(pLine, sizeof(*pLine));
}

RTDECL(void) RTDbgLineFree(PRTDBGLINE pLine) RT_NOEXCEPT
{
    RTMemFree(pLine);
}
