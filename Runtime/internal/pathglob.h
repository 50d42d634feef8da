/*
 * What the path globbing code (Runtime/common/path/pathglob.cpp) needs of
 * the system: the Windows directory and its drive for the ${SystemRoot} and
 * ${SystemDrive} variables (Runtime/r3/win/pathglob-win.cpp).
 */
#ifndef RT_INTERNAL_PATHGLOB_H
#define RT_INTERNAL_PATHGLOB_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/**
 * The Windows directory in UTF-8.
 * @returns VINF_SUCCESS, VERR_SYMBOL_NOT_FOUND when start-up found no
 *          Windows-directory function, a converted Win32 error, or a
 *          conversion status (VERR_BUFFER_OVERFLOW when it does not fit).
 */
DECLHIDDEN(int) rtPathGlobQuerySystemRoot(char *pszBuf, size_t cbBuf, size_t *pcchValue) RT_NOEXCEPT;
/**
 * The drive letter and colon of the Windows directory.
 * @returns VINF_SUCCESS, VERR_BUFFER_OVERFLOW (below 3 bytes),
 *          VERR_SYMBOL_NOT_FOUND, VERR_INTERNAL_ERROR_4 when the directory
 *          does not begin with a drive.
 */
DECLHIDDEN(int) rtPathGlobQuerySystemDrive(char *pszBuf, size_t cbBuf, size_t *pcchValue) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RT_INTERNAL_PATHGLOB_H */
