/*
 * Path queries on Windows: the real path of an existing object, object
 * information by path (attribute data, the find-file fallback for objects
 * held open without sharing, the target of a link by handle), the mode,
 * setting times (on the link itself unless its target is asked for),
 * existence, whether two paths name one object, the current directory and
 * drive, and the temporary directory.
 */
#include <nelk/path.h>

#include "r3/fs-internal.h"
#include "r3/win/fs-win.h"

#include <nelk/env.h>
#include <nelk/file.h>
#include <nelk/err.h>
#include <nelk/strbase.h>
#include <nelk/utf16.h>
#include <nelk/utf8.h>

#include <windows.h>

#include <string.h>


/** The path query flags are valid: without RTPATH_F_NO_LINKS exactly one of LINK_ITSELF and LINK_TARGET. */
static bool rtPathWinFlagsValid(uint32_t fFlags)
{
    // RTPATH_F_NO_LINKS may accompany either choice, so it is masked out first. Any other bit
    // stays in fBase and makes both comparisons fail, so unknown flags are refused along with
    // neither or both link flags.
    uint32_t const fBase = fFlags & ~RTPATH_F_NO_LINKS;
    return fBase == RTPATH_F_LINK_ITSELF || fBase == RTPATH_F_LINK_TARGET;
}




/** Converts a UTF-16 result into a caller buffer (VERR_BUFFER_OVERFLOW when it does not fit). */
static int rtPathWinToUtf8Buf(const WCHAR *pwsz, char *pszDst, size_t cbDst)
{
    /* The converter would allocate a buffer of its own for a size of 0 (and the
       caller's would stay unwritten): nothing fits into no room. */
    if (!cbDst)
        return VERR_BUFFER_OVERFLOW;
    return RTUtf16ToUtf8Ex((PCRTUTF16)pwsz, RTSTR_MAX, &pszDst, cbDst, NULL);
}


// The absolute path is built from the text alone by GetFullPathNameW, so links within it keep
// their names; the attribute query afterwards only proves that the object exists. The output
// buffer is filled only once both steps have succeeded.
RTDECL(int) RTPathReal(const char *pszPath, char *pszRealPath, size_t cbRealPath) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszPath) || !RT_VALID_PTR(pszRealPath))
        return VERR_INVALID_POINTER;
    PRTUTF16 pwszPath;
    int rc = RTStrToUtf16(pszPath, &pwszPath);
    if (RT_FAILURE(rc))
        return rc;
    WCHAR wszFull[RTPATH_MAX];
    // On success the count leaves out the terminator, so at most RTPATH_MAX - 1 fits; for a short
    // buffer it is the size needed, terminator included. One comparison thus tells the two apart,
    // and it must come before wszFull is read, because the buffer holds no usable path in that
    // case.
    DWORD const cwc = GetFullPathNameW((LPCWSTR)pwszPath, RTPATH_MAX, wszFull, NULL);
    if (cwc > RTPATH_MAX - 1)
        rc = VERR_FILENAME_TOO_LONG;
    else if (cwc == 0 || GetFileAttributesW(wszFull) == INVALID_FILE_ATTRIBUTES)
        rc = RTErrConvertFromWin32(GetLastError());
    else
        rc = rtPathWinToUtf8Buf(wszFull, pszRealPath, cbRealPath);
    RTUtf16Free(pwszPath);
    return rc;
}


// Every failure of RTPathReal becomes null, so a caller that needs the reason has to call
// RTPathReal itself. The returned string is a separate allocation that the caller owns.
RTDECL(char *) RTPathRealDup(const char *pszPath) RT_NOEXCEPT
{
    char szPath[RTPATH_MAX];
    if (RT_FAILURE(RTPathReal(pszPath, szPath, sizeof(szPath))))
        return NULL;
    return RTStrDupTag(szPath, RTSTR_TAG);
}


// Up to three sources fill the one Data record: the attribute query, the directory entry if that
// query hits a sharing violation, and the opened target if a link is to be followed. The
// conversion at the end is shared, so a new source has to set the same fields. The object info is
// not written on a failure.
RTDECL(int) RTPathQueryInfoEx(const char *pszPath, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAdditionalAttribs,
                              uint32_t fFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszPath) || !RT_VALID_PTR(pObjInfo))
        return VERR_INVALID_POINTER;
    if (!*pszPath)
        return VERR_INVALID_PARAMETER;
    // The cast turns a negative enum value into a huge unsigned one, which the upper bound then
    // rejects.
    if (   (unsigned)enmAdditionalAttribs < RTFSOBJATTRADD_NOTHING
        || (unsigned)enmAdditionalAttribs > RTFSOBJATTRADD_LAST
        || !rtPathWinFlagsValid(fFlags))
        return VERR_INVALID_PARAMETER;

    PRTUTF16 pwszPath;
    int rc = RTStrToUtf16(pszPath, &pwszPath);
    if (RT_FAILURE(rc))
        return rc;

    WIN32_FILE_ATTRIBUTE_DATA Data;
    if (!GetFileAttributesExW((LPCWSTR)pwszPath, GetFileExInfoStandard, &Data))
    {
        /* An object held open without sharing still shows up in its directory. */
        DWORD const dwErr = GetLastError();
        WIN32_FIND_DATAW FindData;
        // The directory is searched only after a sharing violation; for other errors the handle is
        // set to invalid without a call, which leads straight to the error return.
        HANDLE hFind = dwErr == ERROR_SHARING_VIOLATION ? FindFirstFileW((LPCWSTR)pwszPath, &FindData)
                                                          : INVALID_HANDLE_VALUE;
        if (hFind == INVALID_HANDLE_VALUE)
        {
            // After a failed search the last error is that of FindFirstFileW; when no search was
            // made, the status comes from the saved dwErr.
            rc = RTErrConvertFromWin32(dwErr == ERROR_SHARING_VIOLATION ? GetLastError() : dwErr);
            RTUtf16Free(pwszPath);
            return rc;
        }
        // One match is enough, and FindData is a local copy that outlives the search handle.
        FindClose(hFind);
        Data.dwFileAttributes = FindData.dwFileAttributes;
        Data.ftCreationTime   = FindData.ftCreationTime;
        Data.ftLastAccessTime = FindData.ftLastAccessTime;
        Data.ftLastWriteTime  = FindData.ftLastWriteTime;
        Data.nFileSizeHigh    = FindData.nFileSizeHigh;
        Data.nFileSizeLow     = FindData.nFileSizeLow;
    }

    // Both sources so far describe the link itself, so a second look is needed only for a reparse
    // point whose target is wanted.
    if ((fFlags & RTPATH_F_LINK_TARGET) && (Data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    {
        // Without FILE_FLAG_OPEN_REPARSE_POINT the open goes through to the target, and
        // FILE_FLAG_BACKUP_SEMANTICS is what lets it open a directory. If the open fails with a
        // sharing violation, the link's own data is kept and the call still succeeds; other open
        // errors are returned.
        HANDLE hFile = CreateFileW((LPCWSTR)pwszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
        if (hFile != INVALID_HANDLE_VALUE)
        {
            BY_HANDLE_FILE_INFORMATION Info;
            if (GetFileInformationByHandle(hFile, &Info))
            {
                Data.dwFileAttributes = Info.dwFileAttributes;
                Data.ftCreationTime   = Info.ftCreationTime;
                Data.ftLastAccessTime = Info.ftLastAccessTime;
                Data.ftLastWriteTime  = Info.ftLastWriteTime;
                Data.nFileSizeHigh    = Info.nFileSizeHigh;
                Data.nFileSizeLow     = Info.nFileSizeLow;
            }
            CloseHandle(hFile);
        }
        else if (GetLastError() != ERROR_SHARING_VIOLATION)
        {
            rc = RTErrConvertFromWin32(GetLastError());
            RTUtf16Free(pwszPath);
            return rc;
        }
    }
    RTUtf16Free(pwszPath);

    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0x10 give 0x100000010, which is 4294967312 bytes.
    int64_t const cb = (int64_t)(((uint64_t)Data.nFileSizeHigh << 32) | Data.nFileSizeLow);
    pObjInfo->cbObject    = cb;
    // The attribute data has no allocated size, so the object size is reported for both.
    pObjInfo->cbAllocated = cb;
    rtFsTimeSpecFromFileTime(&pObjInfo->BirthTime, rtFsWinFileTimeGet(&Data.ftCreationTime));
    rtFsTimeSpecFromFileTime(&pObjInfo->AccessTime, rtFsWinFileTimeGet(&Data.ftLastAccessTime));
    rtFsTimeSpecFromFileTime(&pObjInfo->ModificationTime, rtFsWinFileTimeGet(&Data.ftLastWriteTime));
    // None of the sources supplies a change time, so the last write time is used for it.
    pObjInfo->ChangeTime  = pObjInfo->ModificationTime;
    // Only the low 15 attribute bits go into the mode: 0x410 passes unchanged, while 0x8010 is cut
    // to 0x10 before the shift.
    pObjInfo->Attr.fMode  = rtFsModeFromDosAttribs((Data.dwFileAttributes & 0x7fffU) << RTFS_DOS_SHIFT, pszPath, 0);
    rtFsObjInfoSetAdditional(pObjInfo, enmAdditionalAttribs, 1, 0);
    return VINF_SUCCESS;
}


RTDECL(int) RTPathQueryInfo(const char *pszPath, PRTFSOBJINFO pObjInfo, RTFSOBJATTRADD enmAdditionalAttribs) RT_NOEXCEPT
{
    return RTPathQueryInfoEx(pszPath, pObjInfo, enmAdditionalAttribs, RTPATH_F_LINK_ITSELF);
}


// This follows links, unlike RTPathQueryInfo, so for a link the two can report different modes.
// The path is validated by RTPathQueryInfoEx, and *pfMode is left untouched on failure.
RTDECL(int) RTPathGetMode(const char *pszPath, PRTFMODE pfMode) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pfMode))
        return VERR_INVALID_POINTER;
    RTFSOBJINFO ObjInfo;
    int const rc = RTPathQueryInfoEx(pszPath, &ObjInfo, RTFSOBJATTRADD_NOTHING, RTPATH_F_LINK_TARGET);
    if (RT_SUCCESS(rc))
        *pfMode = ObjInfo.Attr.fMode;
    return rc;
}


RTDECL(int) RTPathSetTimesEx(const char *pszPath, PCRTTIMESPEC pAccessTime, PCRTTIMESPEC pModificationTime,
                             PCRTTIMESPEC pChangeTime, PCRTTIMESPEC pBirthTime, uint32_t fFlags) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszPath))
        return VERR_INVALID_POINTER;
    if (!*pszPath)
        return VERR_INVALID_PARAMETER;
    // A null time is allowed and means that this time is not to be set; only a non-null pointer
    // that is not plausible is an error.
    if (   (pAccessTime && !RT_VALID_PTR(pAccessTime))
        || (pModificationTime && !RT_VALID_PTR(pModificationTime))
        || (pChangeTime && !RT_VALID_PTR(pChangeTime))
        || (pBirthTime && !RT_VALID_PTR(pBirthTime)))
        return VERR_INVALID_POINTER;
    if (!rtPathWinFlagsValid(fFlags))
        return VERR_INVALID_PARAMETER;

    PRTUTF16 pwszPath;
    int rc = RTStrToUtf16(pszPath, &pwszPath);
    if (RT_FAILURE(rc))
        return rc;
    /* The link itself unless its target is asked for: without the reparse flag the open follows it. */
    DWORD const fOpenFlags = FILE_FLAG_BACKUP_SEMANTICS
                           | ((fFlags & RTPATH_F_LINK_TARGET) ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // FILE_WRITE_ATTRIBUTES is all that setting times needs, and full sharing avoids shutting out
    // other users of the file. The open happens even when all four times are null, so a missing
    // object is still reported.
    HANDLE hFile = CreateFileW((LPCWSTR)pwszPath, FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                               fOpenFlags, NULL);
    if (hFile == INVALID_HANDLE_VALUE)
        rc = RTErrConvertFromWin32(GetLastError());
    else
    {
        /* The same setting as for an open file: only the given times, none when all are absent. */
        rc = RTFileSetTimes((RTFILE)hFile, pAccessTime, pModificationTime, pChangeTime, pBirthTime);
        CloseHandle(hFile);
    }
    RTUtf16Free(pwszPath);
    return rc;
}


RTDECL(int) RTPathSetTimes(const char *pszPath, PCRTTIMESPEC pAccessTime, PCRTTIMESPEC pModificationTime,
                           PCRTTIMESPEC pChangeTime, PCRTTIMESPEC pBirthTime) RT_NOEXCEPT
{
    return RTPathSetTimesEx(pszPath, pAccessTime, pModificationTime, pChangeTime, pBirthTime, RTPATH_F_LINK_ITSELF);
}


// Every failure reads as false, a failed string conversion included, so false means that no
// attributes could be read and gives no reason.
RTDECL(bool) RTPathExistsEx(const char *pszPath, uint32_t fFlags) RT_NOEXCEPT
{
    (void)fFlags;
    if (!RT_VALID_PTR(pszPath) || !*pszPath)
        return false;
    PRTUTF16 pwszPath;
    if (RT_FAILURE(RTStrToUtf16(pszPath, &pwszPath)))
        return false;
    bool const fExists = GetFileAttributesW((LPCWSTR)pwszPath) != INVALID_FILE_ATTRIBUTES;
    RTUtf16Free(pwszPath);
    return fExists;
}


RTDECL(bool) RTPathExists(const char *pszPath) RT_NOEXCEPT
{
    return RTPathExistsEx(pszPath, RTPATH_F_LINK_TARGET);
}


// Returns 1 for the same object, 0 for different ones, or an error status, so the result must not
// be tested as a plain boolean. The checks run from cheap to costly: pointers, text, object ids,
// then absolute paths.
RTDECL(int) RTPathIsSame(const char *pszPath1, const char *pszPath2) RT_NOEXCEPT
{
    // Two null pointers count as the same here, which leaves the next check to handle just one of
    // them being null.
    if (pszPath1 == pszPath2)
        return 1;
    if (!pszPath1 || !pszPath2)
        return 0;
    if (!strcmp(pszPath1, pszPath2))
        return 1;

    RTFSOBJINFO ObjInfo1, ObjInfo2;
    // Links are not followed, so a link and its target are compared as two objects. If either
    // query fails, for instance because the path does not exist, the decision falls to the
    // absolute paths.
    if (   RT_SUCCESS(RTPathQueryInfoEx(pszPath1, &ObjInfo1, RTFSOBJATTRADD_UNIX, RTPATH_F_LINK_ITSELF))
        && RT_SUCCESS(RTPathQueryInfoEx(pszPath2, &ObjInfo2, RTFSOBJATTRADD_UNIX, RTPATH_F_LINK_ITSELF)))
    {
        if ((ObjInfo1.Attr.fMode & RTFS_TYPE_MASK) != (ObjInfo2.Attr.fMode & RTFS_TYPE_MASK))
            return 0;
        if (   ObjInfo1.Attr.u.Unix.INodeIdDevice != ObjInfo2.Attr.u.Unix.INodeIdDevice
            || ObjInfo1.Attr.u.Unix.INodeId       != ObjInfo2.Attr.u.Unix.INodeId
            || ObjInfo1.Attr.u.Unix.GenerationId  != ObjInfo2.Attr.u.Unix.GenerationId)
            return 0;
        // Equal ids prove identity only when they are set: two objects that both report device 0
        // and inode 0 pass the comparison above, yet say nothing, and go on to the path
        // comparison.
        if (ObjInfo1.Attr.u.Unix.INodeIdDevice != 0 && ObjInfo1.Attr.u.Unix.INodeId != 0)
            return 1;
    }

    char szAbs1[RTPATH_MAX], szAbs2[RTPATH_MAX];
    if (   RT_FAILURE(RTPathAbs(pszPath1, szAbs1, sizeof(szAbs1)))
        || RT_FAILURE(RTPathAbs(pszPath2, szAbs2, sizeof(szAbs2))))
        return VERR_FILENAME_TOO_LONG;
    return RTPathCompare(szAbs1, szAbs2) == 0 ? 1 : 0;
}


/*
 * The current directory and drive, the temporary directory.
 */

RTDECL(int) RTPathGetCurrent(char *pszPath, size_t cchPath) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszPath))
        return VERR_INVALID_POINTER;
    WCHAR wszCur[RTPATH_MAX];
    // A result of RTPATH_MAX or more is the size needed, not a length, and wszCur is then not
    // usable. The same test is repeated for the full path below.
    DWORD cwc = GetCurrentDirectoryW(RTPATH_MAX, wszCur);
    if (cwc == 0)
        return RTErrConvertFromWin32(GetLastError());
    if (cwc >= RTPATH_MAX)
        return VERR_FILENAME_TOO_LONG;
    WCHAR wszFull[RTPATH_MAX];
    cwc = GetFullPathNameW(wszCur, RTPATH_MAX, wszFull, NULL);
    if (cwc == 0)
        return RTErrConvertFromWin32(GetLastError());
    if (cwc >= RTPATH_MAX)
        return VERR_FILENAME_TOO_LONG;
    return rtPathWinToUtf8Buf(wszFull, pszPath, cchPath);
}


// A drive letter and colon with no separator names the current directory on that drive, so
// GetFullPathNameW does the lookup: "D:" becomes "D:\work" if that is the current directory there.
RTDECL(int) RTPathGetCurrentOnDrive(char chDrive, char *pszPath, size_t cbPath) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszPath))
        return VERR_INVALID_POINTER;
    // Going through unsigned char prevents sign extension: where char is signed, 0xE9 would
    // otherwise become 0xFFE9 instead of 0x00E9.
    WCHAR const wszDrive[3] = { (WCHAR)(unsigned char)chDrive, u':', u'\0' };
    WCHAR wszFull[RTPATH_MAX];
    DWORD const cwc = GetFullPathNameW(wszDrive, RTPATH_MAX, wszFull, NULL);
    if (cwc == 0)
        return RTErrConvertFromWin32(GetLastError());
    if (cwc >= RTPATH_MAX)
        return VERR_FILENAME_TOO_LONG;
    return rtPathWinToUtf8Buf(wszFull, pszPath, cbPath);
}


RTDECL(int) RTPathSetCurrent(const char *pszPath) RT_NOEXCEPT
{
    if (!RT_VALID_PTR(pszPath))
        return VERR_INVALID_POINTER;
    if (!*pszPath)
        return VERR_INVALID_PARAMETER;
    PRTUTF16 pwszPath;
    int rc = RTStrToUtf16(pszPath, &pwszPath);
    if (RT_FAILURE(rc))
        return rc;
    // One trailing separator is cut from the converted copy, so "C:\work\" becomes "C:\work". A
    // lone "\" is kept by the length test and "C:\" by the colon test, because "C:" would mean the
    // current directory on that drive instead of its root.
    size_t const cwc = RTUtf16Len(pwszPath);
    if (   cwc > 1
        && (pwszPath[cwc - 1] == '\\' || pwszPath[cwc - 1] == '/')
        && pwszPath[cwc - 2] != ':')
        pwszPath[cwc - 1] = '\0';
    if (!SetCurrentDirectoryW((LPCWSTR)pwszPath))
        rc = RTErrConvertFromWin32(GetLastError());
    RTUtf16Free(pwszPath);
    return rc;
}


// The whole current directory is first read into the caller's buffer and then cut in place, so the
// buffer must have room for all of it, not just for the drive.
RTDECL(int) RTPathGetCurrentDrive(char *pszPath, size_t cbPath) RT_NOEXCEPT
{
    int const rc = RTPathGetCurrent(pszPath, cbPath);
    if (RT_FAILURE(rc))
        return rc;
    if (pszPath[0] && pszPath[1] == ':')
    {
        pszPath[2] = '\0';
        return rc;
    }
    /* A share: the volume is "\\server\share", the part up to the separator after the share name. */
    if ((pszPath[0] == '\\' || pszPath[0] == '/') && (pszPath[1] == '\\' || pszPath[1] == '/'))
    {
        // For "\\srv\share\dir" the first loop stops at offset 5 and the second at 11, where the
        // terminator leaves "\\srv\share". If the path ends with the share name, the write just
        // replaces the existing terminator. With no separator after the server name there is no
        // share, and the error below is returned.
        size_t off = 2;
        while (pszPath[off] && pszPath[off] != '\\' && pszPath[off] != '/')
            off++;
        if (pszPath[off])
        {
            off++;
            while (pszPath[off] && pszPath[off] != '\\' && pszPath[off] != '/')
                off++;
            pszPath[off] = '\0';
            return rc;
        }
    }
    return VERR_INTERNAL_ERROR_4;
}


// The variables are tried in table order and the value is returned as it stands, without a check
// that the directory exists.
RTDECL(int) RTPathTemp(char *pszPath, size_t cchPath) RT_NOEXCEPT
{
    static const char * const s_apszVars[] = { "NELK_TMPDIR", "TMP", "TEMP", "USERPROFILE" };
    for (const char *pszVar : s_apszVars)
    {
        // Only a missing variable moves the search on; any other failure is returned at once, and
        // no later variable is tried.
        int const rc = RTEnvGetEx(RTENV_DEFAULT, pszVar, pszPath, cchPath, NULL);
        if (rc != VERR_ENV_VAR_NOT_FOUND)
            return rc;
    }
    // The fallback takes four characters and a terminator, five bytes in all, which the copy below
    // writes together.
    if (cchPath < 5)
        return VERR_BUFFER_OVERFLOW;
    memcpy(pszPath, "/tmp", 5);
    return VINF_SUCCESS;
}
