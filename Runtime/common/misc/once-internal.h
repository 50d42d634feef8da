/*
 * Internals of run-once (once.cpp) that the termination path and the tests
 * reach: the termination callback of the clean-up list.
 */
#ifndef RT_COMMON_MISC_ONCE_INTERNAL_H
#define RT_COMMON_MISC_ONCE_INTERNAL_H

#include <nelk/once.h>

/** Runs the registered clean-ups, newest first (uReason 4: the library is unloaded). */
DECLHIDDEN(void) rtOnceOnTermination(uint32_t uReason, int32_t iStatus, void *pvUser) RT_NOEXCEPT;

#endif /* RT_COMMON_MISC_ONCE_INTERNAL_H */
