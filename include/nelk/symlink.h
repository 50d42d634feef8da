/*
 * Symbolic links (RTSymlink): creating, deleting, reading and testing them.
 * On Windows a link is an NTFS symbolic-link reparse point; junctions and
 * other reparse points are not links here.
 */
#ifndef NELK_SYMLINK_H
#define NELK_SYMLINK_H

#include <nelk/types.h>

RT_C_DECLS_BEGIN

/** Link types. */
typedef enum RTSYMLINKTYPE
{
    RTSYMLINKTYPE_INVALID = 0,
    /** A link to a directory. */
    RTSYMLINKTYPE_DIR = 1,
    /** A link to a file. */
    RTSYMLINKTYPE_FILE = 2,
    /** Decided from the target when the link is made. */
    RTSYMLINKTYPE_UNKNOWN = 3,
    RTSYMLINKTYPE_END,
    RTSYMLINKTYPE_32BIT_HACK = 0x7fffffff
} RTSYMLINKTYPE;

/** Makes a link at pszSymlink pointing to pszTarget. */
RTDECL(int)  RTSymlinkCreate(const char *pszSymlink, const char *pszTarget, RTSYMLINKTYPE enmType) RT_NOEXCEPT;
/** Removes a link (never its target); the flags are not used. */
RTDECL(int)  RTSymlinkDelete(const char *pszSymlink, uint32_t fDelete) RT_NOEXCEPT;
/** Reads a link's target into a new string (freed with RTStrFree). */
RTDECL(int)  RTSymlinkReadA(const char *pszSymlink, char **ppszTarget) RT_NOEXCEPT;
/** Reads a link's target into a buffer (VERR_BUFFER_OVERFLOW when it does not fit). */
RTDECL(int)  RTSymlinkRead(const char *pszSymlink, char *pszTarget, size_t cbTarget) RT_NOEXCEPT;
/** Whether the path is a symbolic link (the link itself is looked at). */
RTDECL(bool) RTSymlinkExists(const char *pszSymlink) RT_NOEXCEPT;
/** Whether the path is a symbolic link whose target cannot be reached. */
RTDECL(bool) RTSymlinkIsDangling(const char *pszSymlink) RT_NOEXCEPT;

RT_C_DECLS_END

#endif /* NELK_SYMLINK_H */
