/*
 * The assertion reporter's way to the loggers (assert-log.cpp).
 *
 * The reporter (assert.cpp) reaches the loggers only through these two
 * hidden functions, each writing one formatted text to the release logger
 * or to the default debug logger and flushing it.
 */
#ifndef RT_COMMON_MISC_ASSERT_INTERNAL_H
#define RT_COMMON_MISC_ASSERT_INTERNAL_H

#include <nelk/types.h>

#include <stdarg.h>

RT_C_DECLS_BEGIN

/**
 * Writes the formatted text to the release logger and flushes it.
 * @returns false (writing nothing) when no release logger is installed.
 */
DECLHIDDEN(bool) rtAssertLogRelWriteV(const char *pszFormat, va_list va) RT_NOEXCEPT;
/** Writes the formatted text to the default debug logger, created on first use, and flushes it. */
DECLHIDDEN(void) rtAssertLogDbgWriteV(const char *pszFormat, va_list va) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RT_COMMON_MISC_ASSERT_INTERNAL_H */
