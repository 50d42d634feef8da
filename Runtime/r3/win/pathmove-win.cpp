/*
 * Renaming and moving file-system objects on Windows: the shared
 * rename-or-move routine (an optional check of the source's type, then one
 * MoveFileExW) and RTPathRename over it.  File and directory renames use the
 * same routine with their own expected type.
 */
#include "r3/fs-internal.h"

#include <nelk/err.h>
#include <nelk/path.h>
#include <nelk/strbase.h>
#include <nelk/utf8.h>

#include <windows.h>


DECLHIDDEN(int) rtPathMoveOrRename(const char *pszSrc, const char *pszDst, unsigned fMoveFlags,
                                   RTFMODE fExpectedType) RT_NOEXCEPT
{
    PRTUTF16 pwszSrc;
    int rc = RTStrToUtf16(pszSrc, &pwszSrc);
    if (RT_FAILURE(rc))
        return rc;
    PRTUTF16 pwszDst;
    rc = RTStrToUtf16(pszDst, &pwszDst);
    if (RT_SUCCESS(rc))
    {
        if (fExpectedType)
        {
            DWORD const fAttr = GetFileAttributesW((LPCWSTR)pwszSrc);
            if (fAttr == INVALID_FILE_ATTRIBUTES)
                rc = RTErrConvertFromWin32(GetLastError());
            else if (RTFS_IS_DIRECTORY(fExpectedType) && !(fAttr & FILE_ATTRIBUTE_DIRECTORY))
                rc = VERR_NOT_A_DIRECTORY;
            else if (!RTFS_IS_DIRECTORY(fExpectedType) && (fAttr & FILE_ATTRIBUTE_DIRECTORY))
                rc = VERR_IS_A_DIRECTORY;
        }
        if (RT_SUCCESS(rc) && !MoveFileExW((LPCWSTR)pwszSrc, (LPCWSTR)pwszDst, fMoveFlags))
            rc = RTErrConvertFromWin32(GetLastError());
        RTUtf16Free(pwszDst);
    }
    RTUtf16Free(pwszSrc);
    return rc;
}


RTDECL(int) RTPathRename(const char *pszSrc, const char *pszDst, unsigned fRename) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszSrc) || !RT_VALID_PTR(pszDst))
        return VERR_INVALID_POINTER;
    if (!*pszSrc || !*pszDst || (fRename & ~RTPATHRENAME_F_REPLACE))
        return VERR_INVALID_PARAMETER;
    return rtPathMoveOrRename(pszSrc, pszDst, (fRename & RTPATHRENAME_F_REPLACE) ? MOVEFILE_REPLACE_EXISTING : 0, 0);
}
