/*
 * Single directories on Windows: creating (marked not content-indexed unless
 * asked otherwise), removing, renaming (through the shared rename-or-move
 * routine, which requires a directory source), and flushing, which this
 * platform cannot do.
 */
#include <nelk/dir.h>

#include "r3/fs-internal.h"

#include <nelk/err.h>
#include <nelk/path.h>
#include <nelk/strbase.h>
#include <nelk/utf8.h>

#include <windows.h>

#include <string.h>


// Both flags soften the content-index marking: one skips it, the other ignores its failure. When
// the marking fails and counts, the caller gets an error although the directory now exists.
RTDECL(int) RTDirCreate(const char *pszPath, RTFMODE fMode, uint32_t fCreate) RT_NOEXCEPT
{
    fMode = rtFsModeComplete(fMode, pszPath, 0);
    // The mode is only checked here; CreateDirectoryW is given no security attributes, so the new
    // directory gets the default ones.
    if (!rtFsModeCheckConsistent(fMode))
        return VERR_INVALID_FMODE;
    PRTUTF16 pwszPath;
    int rc = RTStrToUtf16(pszPath, &pwszPath);
    if (RT_FAILURE(rc))
        return rc;
    if (!CreateDirectoryW((LPCWSTR)pwszPath, NULL))
        rc = RTErrConvertFromWin32(GetLastError());
    else if (   !(fCreate & RTDIRCREATE_KEEP_CONTENT_INDEXED)
             && !SetFileAttributesW((LPCWSTR)pwszPath, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)
             && !(fCreate & RTDIRCREATE_INDEX_MARK_OPTIONAL))
        rc = RTErrConvertFromWin32(GetLastError());
    // Freed only after GetLastError has been read, as the free could change the last error.
    RTUtf16Free(pwszPath);
    return rc;
}


RTDECL(int) RTDirRemove(const char *pszPath) RT_NOEXCEPT
{
    PRTUTF16 pwszPath;
    int rc = RTStrToUtf16(pszPath, &pwszPath);
    if (RT_FAILURE(rc))
        return rc;
    // Windows removes only an empty directory; one with entries makes the call fail and is left as
    // it was.
    if (!RemoveDirectoryW((LPCWSTR)pwszPath))
        rc = RTErrConvertFromWin32(GetLastError());
    RTUtf16Free(pwszPath);
    return rc;
}


RTDECL(int) RTDirRename(const char *pszSrc, const char *pszDst, unsigned fRename) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszSrc) || !RT_VALID_PTR(pszDst))
        return VERR_INVALID_POINTER;
    // Only 0 and 1 pass as flags.
    if (!*pszSrc || !*pszDst || fRename > 1)
        return VERR_INVALID_PARAMETER;
    return rtPathMoveOrRename(pszSrc, pszDst, (fRename & RTDIRRENAME_F_REPLACE) ? MOVEFILE_REPLACE_EXISTING : 0,
                              RTFS_TYPE_DIRECTORY);
}


RTDECL(int) RTDirFlush(const char *pszPath) RT_NOEXCEPT
{
    (void)pszPath;
    return VERR_NOT_SUPPORTED;
}


RTDECL(int) RTDirFlushParent(const char *pszChild) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszChild))
        return VERR_INVALID_POINTER;
    char szPath[RTPATH_MAX];
    size_t const cch = strlen(pszChild);
    // Equality is refused too, because the terminator needs the last byte.
    if (cch >= sizeof(szPath))
        return VERR_BUFFER_OVERFLOW;
    memcpy(szPath, pszChild, cch + 1);
    RTPathStripFilename(szPath);
    // A path that fits therefore ends in VERR_NOT_SUPPORTED.
    return RTDirFlush(szPath);
}
