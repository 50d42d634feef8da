/*
 * Internal interface of the directory code: opening a directory without
 * following a link in its place, for the tree removal that must never empty
 * a link's target.
 */
#ifndef RT_R3_DIR_INTERNAL_H
#define RT_R3_DIR_INTERNAL_H

#include <nelk/dir.h>

RT_C_DECLS_BEGIN

/**
 * Opens a directory like RTDirOpen, but the object itself: a symbolic link
 * or other reparse point in its place is refused with VERR_NOT_A_DIRECTORY.
 */
DECLHIDDEN(int) rtDirOpenNoFollow(PRTDIR phDir, const char *pszPath) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* RT_R3_DIR_INTERNAL_H */
