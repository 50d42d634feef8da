/*
 * Helpers shared by the path-string functions: separator and drive tests for
 * the DOS host style, and the root length that component counting, component
 * copying, root detection and the relative-path calculation measure.
 *
 * Parsing and splitting have root rules of their own (in path-parse.cpp); the
 * root length here is the simpler "how much of the front is root" measure.
 */
#ifndef RT_PATH_INTERNAL_H
#define RT_PATH_INTERNAL_H

#include <nelk/types.h>
#include <nelk/path.h>

/** A DOS separator: '\' or '/'. */
DECLINLINE(bool) rtPathIsSlash(char ch)
{
    return ch == '\\' || ch == '/';
}

/** A separator or the drive colon. */
DECLINLINE(bool) rtPathIsSlashOrColon(char ch)
{
    return ch == '\\' || ch == '/' || ch == ':';
}

/** An ASCII letter (drive letters are only these). */
DECLINLINE(bool) rtPathIsAsciiLetter(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

/** Whether the string starts with a drive, "X:" (reads at most two bytes, stopping at a NUL). */
DECLINLINE(bool) rtPathHasDrive(const char *psz)
{
    return rtPathIsAsciiLetter(psz[0]) && psz[1] == ':';
}

/** Checks the flags of the reassembly functions and returns the separator to write, or 0 for bad flags. */
DECLINLINE(char) rtPathReassembleSlash(uint32_t fFlags)
{
    if (fFlags & ~RTPATH_STYLE_MASK)
        return '\0';
    switch (fFlags & RTPATH_STYLE_MASK)
    {
        case RTPATH_STYLE_UNIX: return '/';
        case RTPATH_STYLE_MASK: return '\0';
        default:                return '\\';
    }
}

/** Copies a root, writing every separator as @a chSlash. */
DECLINLINE(void) rtPathCopyRoot(char *pszDst, const char *pchRoot, size_t cchRoot, char chSlash)
{
    for (size_t off = 0; off < cchRoot; off++)
        pszDst[off] = rtPathIsSlash(pchRoot[off]) ? chSlash : pchRoot[off];
}

/**
 * The root length of a DOS path: for a UNC path "\\server\share" and every
 * separator after it; for a drive "X:" and every separator after it; for a
 * leading separator that separator and every one after it; else 0.
 */
DECLHIDDEN(size_t) rtPathRootSpecLen(const char *pszPath) RT_NOEXCEPT;

#endif /* RT_PATH_INTERNAL_H */
