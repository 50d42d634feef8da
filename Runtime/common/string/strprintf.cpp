/*
 * Fixed-buffer printing: RTStrPrintf, RTStrPrintfV, RTStrPrintfEx and
 * RTStrPrintfExV.
 *
 * The output record is the next write position and the bytes still free (the
 * terminator's byte not counted).  The engine writes into it directly through
 * the buffer sink; format callbacks and "%R" handlers get rtStrPrintfOutput
 * over the same record, so both kinds of writes interleave correctly.  Output
 * that does not fit is cut silently, possibly inside a multi-byte character,
 * and the buffer is always terminated.
 */
#include "strformat-engine.h"

namespace
{

/** The fixed-buffer output record. */
struct RTSTRPRINTFBUF
{
    char   *pszCur;
    size_t  cchLeft;
};

} /* anonymous namespace */

/** Output callback of the fixed buffer: copies what fits, terminates, returns the count copied. */
static size_t rtStrPrintfOutput(void *pvArg, const char *pachChars, size_t cbChars)
{
    RTSTRPRINTFBUF *pBuf = (RTSTRPRINTFBUF *)pvArg;
    size_t const cch = RT_MIN(cbChars, pBuf->cchLeft);
    if (cch)
    {
        std::memcpy(pBuf->pszCur, pachChars, cch);
        pBuf->pszCur  += cch;
        pBuf->cchLeft -= cch;
    }
    *pBuf->pszCur = '\0';
    return cch;
}

namespace
{

/** The sink writing straight into the fixed-buffer record. */
struct RTSTRPRINTFSINK
{
    static constexpr bool s_fDirect = true;

    RTSTRPRINTFBUF *pBuf;

    size_t put(const char *pach, size_t cch)
    {
        if (cch > pBuf->cchLeft)
            cch = pBuf->cchLeft;
        std::memcpy(pBuf->pszCur, pach, cch);
        pBuf->pszCur  += cch;
        pBuf->cchLeft -= cch;
        return cch;
    }
    size_t fill(char ch, size_t cch)
    {
        if (cch > pBuf->cchLeft)
            cch = pBuf->cchLeft;
        std::memset(pBuf->pszCur, ch, cch);
        pBuf->pszCur  += cch;
        pBuf->cchLeft -= cch;
        return cch;
    }
    /* A whole number area fits when 63 characters are free (the terminator has its own byte). */
    char  *reserve() { return pBuf->cchLeft >= RTSTR_NUM_AREA_SIZE - 1 ? pBuf->pszCur : nullptr; }
    size_t commit(size_t cch)
    {
        pBuf->pszCur  += cch;
        pBuf->cchLeft -= cch;
        return cch;
    }
    void   end() { *pBuf->pszCur = '\0'; }
    PFNRTSTROUTPUT pfnOutput() const { return rtStrPrintfOutput; }
    void          *pvArgOutput() const { return pBuf; }
};

} /* anonymous namespace */

RTDECL(size_t) RTStrPrintfExV(PFNRTSTRFORMAT pfnFormat, void *pvArg, char *pszBuffer, size_t cchBuffer,
                              const char *pszFormat, va_list args) RT_NOEXCEPT
{
    if (!cchBuffer || !RT_VALID_PTR(pszBuffer))
        return 0;
    RTSTRPRINTFBUF  Buf  = { pszBuffer, cchBuffer - 1 };
    RTSTRPRINTFSINK Sink = { &Buf };
    va_list Args;
    va_copy(Args, args);
    rtStrFormatEngine(Sink, pfnFormat, pvArg, pszFormat, &Args, 0);
    va_end(Args);
    return (size_t)(Buf.pszCur - pszBuffer);
}

RTDECL(size_t) RTStrPrintfV(char *pszBuffer, size_t cchBuffer, const char *pszFormat, va_list args) RT_NOEXCEPT
{
    return RTStrPrintfExV(nullptr, nullptr, pszBuffer, cchBuffer, pszFormat, args);
}

RTDECL(size_t) RTStrPrintf(char *pszBuffer, size_t cchBuffer, const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    size_t const cch = RTStrPrintfExV(nullptr, nullptr, pszBuffer, cchBuffer, pszFormat, va);
    va_end(va);
    return cch;
}

RTDECL(size_t) RTStrPrintfEx(PFNRTSTRFORMAT pfnFormat, void *pvArg, char *pszBuffer, size_t cchBuffer,
                             const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    size_t const cch = RTStrPrintfExV(pfnFormat, pvArg, pszBuffer, cchBuffer, pszFormat, va);
    va_end(va);
    return cch;
}
