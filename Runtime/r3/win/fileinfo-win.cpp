/*
 * File information and renaming on Windows: deleting files, renaming and
 * moving regular files (through the shared rename-or-move routine, which
 * refuses a directory source).
 */
#include <nelk/file.h>

#include "r3/fs-internal.h"

#include <nelk/err.h>
#include <nelk/strbase.h>
#include <nelk/utf8.h>

#include <windows.h>


RTDECL(int) RTFileDelete(const char *pszFilename) RT_NOEXCEPT
{
    PRTUTF16 pwszFilename;
    int rc = RTStrToUtf16(pszFilename, &pwszFilename);
    if (RT_FAILURE(rc))
        return rc;
    if (!DeleteFileW((LPCWSTR)pwszFilename))
        rc = RTErrConvertFromWin32(GetLastError());
    RTUtf16Free(pwszFilename);
    return rc;
}


/** The common checks of renaming and moving, then the shared routine with a regular-file source. */
static int rtFileRenameOrMove(const char *pszSrc, const char *pszDst, unsigned fFlags, DWORD fMoveFlags)
{
    if (!RT_VALID_PTR(pszSrc) || !RT_VALID_PTR(pszDst))
        return VERR_INVALID_POINTER;
    if (fFlags & ~RTFILEMOVE_F_REPLACE)
        return VERR_INVALID_PARAMETER;
    if (fFlags & RTFILEMOVE_F_REPLACE)
        fMoveFlags |= MOVEFILE_REPLACE_EXISTING;
    return rtPathMoveOrRename(pszSrc, pszDst, fMoveFlags, RTFS_TYPE_FILE);
}


RTDECL(int) RTFileRename(const char *pszSrc, const char *pszDst, unsigned fRename) RT_NOEXCEPT
{
    return rtFileRenameOrMove(pszSrc, pszDst, fRename, 0);
}


RTDECL(int) RTFileMove(const char *pszSrc, const char *pszDst, unsigned fMove) RT_NOEXCEPT
{
    return rtFileRenameOrMove(pszSrc, pszDst, fMove, MOVEFILE_COPY_ALLOWED);
}
