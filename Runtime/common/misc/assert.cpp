/*
 * Assertion reporting (nelk/assert.h): the exported buffers, the two report
 * parts, the quiet and may-panic switches and RTAssertShouldPanic.
 *
 * Every report is formatted into the exported buffers first, quiet or not;
 * outside quiet mode it is then written to the loggers through
 * assert-log.cpp and printed to the C run time's standard error stream.  The
 * buffers are shared by all threads without a lock (two threads asserting at
 * once may mix their texts); the switches and the used length of the second
 * part change by atomic exchange.  The thread's error variables are saved and
 * restored around the writes so that reporting does not disturb the failure
 * being reported.
 */
#include <nelk/assert.h>

#include <nelk/env.h>
#include <nelk/err.h>
#include <nelk/strformat.h>

#include "assert-internal.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

/** Size of the second-part buffer. */
#define RTASSERT_MSG2_SIZE      4096
/** Adds stop once this many bytes of the second part are used. */
#define RTASSERT_MSG2_ADD_LIMIT 4092

/** The first-part format. */
static const char g_szRTAssertMsg1Fmt[] = "\n!!Assertion Failed!!\nExpression: %s\nLocation  : %s(%d) %s\n";

RTDATADECL(const char * volatile) g_pszRTAssertExpr;
RTDATADECL(const char * volatile) g_pszRTAssertFile;
RTDATADECL(const char * volatile) g_pszRTAssertFunction;
RTDATADECL(uint32_t volatile)     g_u32RTAssertLine;
RTDATADECL(char)                  g_szRTAssertMsg1[1024];
RTDATADECL(char)                  g_szRTAssertMsg2[RTASSERT_MSG2_SIZE];

/** Used length of g_szRTAssertMsg2. */
static std::atomic<uint32_t>    g_cchRTAssertMsg2{0};
/** Quiet mode: reports only fill the buffers. */
static std::atomic<bool>        g_fRTAssertQuiet{false};
/** Whether RTAssertShouldPanic may answer yes. */
static std::atomic<bool>        g_fRTAssertMayPanic{true};


/** Writes a formatted text to the release logger; false when there is none. */
static bool rtAssertLogRelPrintf(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    bool const fWritten = rtAssertLogRelWriteV(pszFormat, va);
    va_end(va);
    return fWritten;
}

/** Writes a formatted text to the default debug logger. */
static void rtAssertLogDbgPrintf(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    rtAssertLogDbgWriteV(pszFormat, va);
    va_end(va);
}

RTDECL(void) RTAssertMsg1(const char *pszExpr, unsigned uLine, const char *pszFile, const char *pszFunction) RT_NOEXCEPT
{
    g_pszRTAssertExpr     = pszExpr;
    g_pszRTAssertFile     = pszFile;
    g_pszRTAssertFunction = pszFunction;
    g_u32RTAssertLine     = uLine;
    RTStrPrintf(g_szRTAssertMsg1, sizeof(g_szRTAssertMsg1), g_szRTAssertMsg1Fmt, pszExpr, pszFile, uLine, pszFunction);
    if (g_fRTAssertQuiet.load())
        return;

    RTERRVARS SavedErrVars;
    RTErrVarsSave(&SavedErrVars);

    if (!rtAssertLogRelPrintf(g_szRTAssertMsg1Fmt, pszExpr, pszFile, uLine, pszFunction))
        rtAssertLogDbgPrintf(g_szRTAssertMsg1Fmt, pszExpr, pszFile, uLine, pszFunction);

    /* The C run time's printf follows any pointer, so bad ones are replaced first. */
    fprintf(stderr, g_szRTAssertMsg1Fmt,
            RT_VALID_PTR(pszExpr) ? pszExpr : "<none>",
            RT_VALID_PTR(pszFile) ? pszFile : "<none>",
            (int)uLine,
            RT_VALID_PTR(pszFunction) ? pszFunction : "");
    fflush(stderr);

    RTErrVarsRestore(&SavedErrVars);
}

RTDECL(void) RTAssertMsg1Weak(const char *pszExpr, unsigned uLine, const char *pszFile,
                              const char *pszFunction) RT_NOEXCEPT
{
    RTAssertMsg1(pszExpr, uLine, pszFile, pszFunction);
}

/** The second part: replaces (fInitial) or adds to the buffer, then writes the text out. */
static void rtAssertMsg2Worker(bool fInitial, const char *pszFormat, va_list va)
{
    va_list vaCopy;
    if (fInitial)
    {
        va_copy(vaCopy, va);
        size_t const cch = RTStrPrintfV(g_szRTAssertMsg2, sizeof(g_szRTAssertMsg2), pszFormat, vaCopy);
        va_end(vaCopy);
        g_cchRTAssertMsg2.exchange((uint32_t)cch);
    }
    else
    {
        uint32_t const cchOld = g_cchRTAssertMsg2.load();
        if (cchOld < RTASSERT_MSG2_ADD_LIMIT)
        {
            va_copy(vaCopy, va);
            size_t const cch = RTStrPrintfV(&g_szRTAssertMsg2[cchOld], sizeof(g_szRTAssertMsg2) - cchOld, pszFormat,
                                            vaCopy);
            va_end(vaCopy);
            g_cchRTAssertMsg2.exchange(cchOld + (uint32_t)cch);
        }
    }
    if (g_fRTAssertQuiet.load())
        return;

    RTERRVARS SavedErrVars;
    RTErrVarsSave(&SavedErrVars);

    va_copy(vaCopy, va);
    rtAssertLogRelWriteV(pszFormat, vaCopy);
    va_end(vaCopy);

    va_copy(vaCopy, va);
    rtAssertLogDbgWriteV(pszFormat, vaCopy);
    va_end(vaCopy);

    char szMsg[RTASSERT_MSG2_SIZE];
    va_copy(vaCopy, va);
    RTStrPrintfV(szMsg, sizeof(szMsg), pszFormat, vaCopy);
    va_end(vaCopy);
    fprintf(stderr, "%s", szMsg);
    fflush(stderr);

    RTErrVarsRestore(&SavedErrVars);
}

RTDECL(void) RTAssertMsg2V(const char *pszFormat, va_list va) RT_NOEXCEPT
{
    rtAssertMsg2Worker(true /*fInitial*/, pszFormat, va);
}

RTDECL(void) RTAssertMsg2(const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    rtAssertMsg2Worker(true /*fInitial*/, pszFormat, va);
    va_end(va);
}

RTDECL(void) RTAssertMsg2WeakV(const char *pszFormat, va_list va) RT_NOEXCEPT
{
    rtAssertMsg2Worker(true /*fInitial*/, pszFormat, va);
}

RTDECL(void) RTAssertMsg2Weak(const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    rtAssertMsg2Worker(true /*fInitial*/, pszFormat, va);
    va_end(va);
}

RTDECL(void) RTAssertMsg2AddV(const char *pszFormat, va_list va) RT_NOEXCEPT
{
    rtAssertMsg2Worker(false /*fInitial*/, pszFormat, va);
}

RTDECL(void) RTAssertMsg2Add(const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    rtAssertMsg2Worker(false /*fInitial*/, pszFormat, va);
    va_end(va);
}

RTDECL(void) RTAssertMsg2AddWeakV(const char *pszFormat, va_list va) RT_NOEXCEPT
{
    rtAssertMsg2Worker(false /*fInitial*/, pszFormat, va);
}

RTDECL(void) RTAssertMsg2AddWeak(const char *pszFormat, ...) RT_NOEXCEPT
{
    va_list va;
    va_start(va, pszFormat);
    rtAssertMsg2Worker(false /*fInitial*/, pszFormat, va);
    va_end(va);
}

RTDECL(bool) RTAssertSetQuiet(bool fQuiet) RT_NOEXCEPT
{
    return g_fRTAssertQuiet.exchange(fQuiet);
}

RTDECL(bool) RTAssertAreQuiet(void) RT_NOEXCEPT
{
    return g_fRTAssertQuiet.load();
}

RTDECL(bool) RTAssertSetMayPanic(bool fMayPanic) RT_NOEXCEPT
{
    return g_fRTAssertMayPanic.exchange(fMayPanic);
}

RTDECL(bool) RTAssertMayPanic(void) RT_NOEXCEPT
{
    return g_fRTAssertMayPanic.load();
}

RTDECL(bool) RTAssertShouldPanic(void) RT_NOEXCEPT
{
    if (!g_fRTAssertMayPanic.load())
        return false;

    RTERRVARS SavedErrVars;
    RTErrVarsSave(&SavedErrVars);
    const char *pszValue = RTEnvGet("KIVO_ASSERT");
    bool const fPanic = !pszValue || !strcmp(pszValue, "breakpoint") || !strcmp(pszValue, "panic");
    RTErrVarsRestore(&SavedErrVars);
    return fPanic;
}
