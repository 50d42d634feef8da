/*
 * The assertion reporter's link to the loggers (assert-internal.h): one
 * formatted text written as a message without group to the release logger
 * or to the default debug logger, which is created on first use, and the
 * logger flushed right after so the report is on disk before anything else
 * happens.
 */
#include "assert-internal.h"

#include <nelk/log.h>

/** Writes to one logger and flushes it. */
static void rtAssertLogWriteTo(PRTLOGGER pLogger, const char *pszFormat, va_list va)
{
    va_list vaCopy;
    va_copy(vaCopy, va);
    RTLogLoggerExV(pLogger, 0 /*fFlags*/, RTLOG_NO_GROUP, pszFormat, vaCopy);
    va_end(vaCopy);
    RTLogFlush(pLogger);
}

DECLHIDDEN(bool) rtAssertLogRelWriteV(const char *pszFormat, va_list va) RT_NOEXCEPT
{
    PRTLOGGER pLogger = RTLogRelGetDefaultInstance();
    if (!pLogger)
        return false;
    rtAssertLogWriteTo(pLogger, pszFormat, va);
    return true;
}

DECLHIDDEN(void) rtAssertLogDbgWriteV(const char *pszFormat, va_list va) RT_NOEXCEPT
{
    PRTLOGGER pLogger = RTLogDefaultInstance();
    if (pLogger)
        rtAssertLogWriteTo(pLogger, pszFormat, va);
}
