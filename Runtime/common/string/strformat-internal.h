/*
 * Internal interface of the format engine.
 *
 * The number worker that every integer conversion and the exported number
 * formatters share, and the two "%R" dispatch points: the engine hands
 * "%R[name]" to rtStrFormatCustomType and every other "%R..." to
 * rtStrFormatRuntimeType.  Both get the address of the format pointer (at the
 * "R") and of the argument list, advance the pointer past what they consume
 * and return the number of bytes they output.
 */
#ifndef NELK_RUNTIME_STRFORMAT_INTERNAL_H
#define NELK_RUNTIME_STRFORMAT_INTERNAL_H

#include <nelk/strformat.h>

/** Size of the area every number is formatted into (63 characters and a terminator). */
#define RTSTR_NUM_AREA_SIZE     64

/**
 * Formats @a u64Value into @a psz (at least RTSTR_NUM_AREA_SIZE bytes) and
 * terminates it.
 *
 * @returns The length (at most 63).
 */
DECLHIDDEN(size_t) rtStrFormatNumberWorker(char *psz, uint64_t u64Value, unsigned uBase, int cchWidth,
                                           int cchPrecision, uint32_t fFlags) RT_NOEXCEPT;

/** Handles "%R" followed by anything but "[" (the built-in types). */
DECLHIDDEN(size_t) rtStrFormatRuntimeType(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char **ppszFormat,
                                          va_list *pArgs, int cchWidth, int cchPrecision, unsigned fFlags,
                                          char chArgSize) RT_NOEXCEPT;

/** Handles "%R[name]" (the registered custom types). */
DECLHIDDEN(size_t) rtStrFormatCustomType(PFNRTSTROUTPUT pfnOutput, void *pvArgOutput, const char **ppszFormat,
                                         va_list *pArgs, int cchWidth, int cchPrecision, unsigned fFlags,
                                         char chArgSize) RT_NOEXCEPT;

#endif /* NELK_RUNTIME_STRFORMAT_INTERNAL_H */
