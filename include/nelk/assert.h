/*
 * Assertion reporting.
 *
 * A failed assertion is reported in two parts: RTAssertMsg1 records the
 * expression and its position, RTAssertMsg2 (or the adding forms) the
 * explanation.  Both are formatted into the exported buffers below and
 * written to the release log (or, without one, the first part to the default
 * debug log), the second part also to the debug log, and both to the
 * standard error stream; in quiet mode only the buffers are filled.
 * RTAssertShouldPanic tells the asserting code whether to stop in the
 * debugger: not when panics are disabled, else unless the environment
 * variable KIVO_ASSERT is set to something other than "breakpoint" or
 * "panic".  The Weak forms are the same functions under the names that the
 * library's own assertion sites call.
 */
#ifndef NELK_ASSERT_H
#define NELK_ASSERT_H

#include <nelk/types.h>

#include <stdarg.h>

RT_C_DECLS_BEGIN

/** Expression of the last failed assertion. */
extern RTDATADECL(const char * volatile) g_pszRTAssertExpr;
/** Source file of the last failed assertion. */
extern RTDATADECL(const char * volatile) g_pszRTAssertFile;
/** Function of the last failed assertion. */
extern RTDATADECL(const char * volatile) g_pszRTAssertFunction;
/** Line of the last failed assertion. */
extern RTDATADECL(uint32_t volatile)     g_u32RTAssertLine;
/** The formatted first part of the last report. */
extern RTDATADECL(char)                  g_szRTAssertMsg1[1024];
/** The formatted second part of the last report. */
extern RTDATADECL(char)                  g_szRTAssertMsg2[4096];

/** First part of a report: the expression and where it failed. */
RTDECL(void) RTAssertMsg1(const char *pszExpr, unsigned uLine, const char *pszFile, const char *pszFunction) RT_NOEXCEPT;
RTDECL(void) RTAssertMsg1Weak(const char *pszExpr, unsigned uLine, const char *pszFile,
                              const char *pszFunction) RT_NOEXCEPT;

/** Second part of a report, replacing the previous one. */
RTDECL(void) RTAssertMsg2V(const char *pszFormat, va_list va) RT_NOEXCEPT;
RTDECL(void) RTAssertMsg2(const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(void) RTAssertMsg2WeakV(const char *pszFormat, va_list va) RT_NOEXCEPT;
RTDECL(void) RTAssertMsg2Weak(const char *pszFormat, ...) RT_NOEXCEPT;

/** More text for the second part. */
RTDECL(void) RTAssertMsg2AddV(const char *pszFormat, va_list va) RT_NOEXCEPT;
RTDECL(void) RTAssertMsg2Add(const char *pszFormat, ...) RT_NOEXCEPT;
RTDECL(void) RTAssertMsg2AddWeakV(const char *pszFormat, va_list va) RT_NOEXCEPT;
RTDECL(void) RTAssertMsg2AddWeak(const char *pszFormat, ...) RT_NOEXCEPT;

/** Quiet mode: reports only fill the buffers.  Returns the previous setting. */
RTDECL(bool) RTAssertSetQuiet(bool fQuiet) RT_NOEXCEPT;
RTDECL(bool) RTAssertAreQuiet(void) RT_NOEXCEPT;

/** Whether assertions may stop in the debugger at all.  Returns the previous setting. */
RTDECL(bool) RTAssertSetMayPanic(bool fMayPanic) RT_NOEXCEPT;
RTDECL(bool) RTAssertMayPanic(void) RT_NOEXCEPT;

/** Whether the asserting code should stop in the debugger now. */
RTDECL(bool) RTAssertShouldPanic(void) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_ASSERT_H */
