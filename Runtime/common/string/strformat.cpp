/*
 * RTStrFormatV and RTStrFormat: the format engine over a caller's output
 * callback.
 *
 * The parser itself lives in strformat-engine.h and is shared with the
 * printing functions; here it runs over the callback sink, which hands every
 * literal run, number, string and padding blank to the caller's PFNRTSTROUTPUT
 * and adds up what the callback reports.
 */
#include "strformat-engine.h"

namespace
{

/** The sink that forwards everything to the caller's output callback. */
struct RTSTRFMTCALLBACKSINK
{
    static constexpr bool s_fDirect = false;

    PFNRTSTROUTPUT  pfnOut;
    void           *pvOut;

    size_t put(const char *pach, size_t cch) { return pfnOut(pvOut, pach, cch); }
    void   end() { pfnOut(pvOut, nullptr, 0); }
    PFNRTSTROUTPUT pfnOutput() const { return pfnOut; }
    void          *pvArgOutput() const { return pvOut; }
};

} /* anonymous namespace */

RTDECL(size_t) RTStrFormatV(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, PFNRTSTRFORMAT pfnFormat, void *pvArgFormat,
                            const char *pszFormat, va_list args) RT_NOEXCEPT
{
    if (!pfnOutput)
        return 0;
    RTSTRFMTCALLBACKSINK Sink = { pfnOutput, pvArgOutput };
    va_list Args;
    va_copy(Args, args);
    size_t const cch = rtStrFormatEngine(Sink, pfnFormat, pvArgFormat, pszFormat, &Args, 0);
    va_end(Args);
    return cch;
}

RTDECL(size_t) RTStrFormat(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, PFNRTSTRFORMAT pfnFormat, void *pvArgFormat,
                           const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    size_t const cch = RTStrFormatV(pfnOutput, pvArgOutput, pfnFormat, pvArgFormat, pszFormat, va);
    va_end(va);
    return cch;
}
