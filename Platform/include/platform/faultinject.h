/*
 * Test-only fault injection for the platform layer.
 *
 * platFaultInject arms a named platform function (e.g. "VirtualAlloc") so that
 * its next cCalls calls fail with dwError as their last error, without doing
 * anything else; the back ends' error and fallback paths can then be tested on
 * Linux.  Every platform function that can fail calls platFaultCheck first.
 */
#ifndef PLATFORM_FAULTINJECT_H
#define PLATFORM_FAULTINJECT_H

#include <platform/wintypes.h>

PLATFORM_C_BEGIN

/** Makes the next cCalls calls of pszFunction fail with dwError (process-wide). */
WINBASEAPI void platFaultInject(const char *pszFunction, DWORD dwError, unsigned cCalls);
/** Disarms every injected fault. */
WINBASEAPI void platFaultReset(void);
/**
 * Called at the entry of a platform function: when a fault is armed for it,
 * consumes one, sets the last error and returns true (the caller then fails).
 */
WINBASEAPI bool platFaultCheck(const char *pszFunction);

PLATFORM_C_END

#endif /* PLATFORM_FAULTINJECT_H */
